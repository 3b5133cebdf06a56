// Server start-up: the TLS files, the order of the steps and their failures, zone recovery, the
// endpoint, and the kestrove-server program's exit on a failed start. Runs from the repository
// root (the sample zone and content under assets/).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "content/game_content/game_content.hpp"
#include "core/file.hpp"
#include "core/json.hpp"
#include "platform/quic/test_certs.hpp"
#include "server/log_capture.hpp"
#include "server/server.hpp"
#include "server/session/connection.hpp"
#include "server/free_port.hpp"
#include "server/test_database.hpp"
#include "world/building/house_budget.hpp"
#include "support/co_wait_until.hpp"
#include "support/house_town.hpp"
#include "support/sample_zone.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using quic::testing::Certs;
using test::make_runtime;


std::string closed_database_url() {
  return "postgres://kestrove:Sup3r-secret@127.0.0.1:" + std::to_string(test::free_loopback_port(SOCK_STREAM)) + "/kestrove";
}

// The TLS files in a folder of their own.
struct TlsFiles {
  test::TempDir dir;
  std::string cert = dir.write("server.pem", Certs::get().server_pem);
  std::string key = dir.write("server.key", Certs::get().server_key_pem);
};

ServerRuntimeSettings settings_with(const TlsFiles& tls, std::string database_url) {
  ServerRuntimeSettings s;
  s.quic_cert = tls.cert;
  s.quic_key = tls.key;
  s.database_url = std::move(database_url);
  return s;
}

Status start(ServerRuntimeSettings settings, ServerOptions options = {}) {
  if (options.bind.port() == quic::SocketAddress::ipv4_any(GAME_SERVER_PORT).port() && !options.bind.is_ipv6()) {
    options.bind = quic::SocketAddress::ipv4_loopback(0);
  }
  auto rt = make_runtime();
  return rt->block_on(run_server(std::move(settings), std::move(options)));
}

TEST(ServerTls, ReadsTheChainAndTheFirstKeyInEachForm) {
  const auto& c = Certs::get();
  test::TempDir dir;
  ASSERT_EQ(std::system(("openssl ec -in " + (c.dir / "server.key").string() + " -out " + dir.path("sec1.pem") +
                         " >/dev/null 2>&1").c_str()),
            0);
  struct Case {
    const char* name;
    std::string cert, key;
  };
  const Case cases[] = {
      {"PKCS#8", c.server_pem, c.server_key_pem},
      {"SEC1", c.server_pem, quic::testing::read_text(dir.path("sec1.pem"))},
      {"PKCS#1, chain with its CA", c.rsa_pem + c.ca_pem, c.rsa_key_pem},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ServerRuntimeSettings s;
    s.quic_cert = dir.write("cert.pem", k.cert);
    s.quic_key = dir.write("key.pem", "junk before the key\n" + k.key);
    auto config = load_server_config(s);
    EXPECT_TRUE(config) << config.error().chain();
  }
}

TEST(ServerTls, EachBadFileGivesItsOwnError) {
  const auto& c = Certs::get();
  test::TempDir dir;
  const std::string cert = dir.write("cert.pem", c.server_pem);
  const std::string key = dir.write("key.pem", c.server_key_pem);
  const std::string key_only = dir.write("key-only.pem", c.server_key_pem);
  const std::string cert_only = dir.write("cert-only.pem", c.ca_pem);
  const std::string broken = dir.write("broken.pem", "-----BEGIN PRIVATE KEY-----\n@@@@\n-----END PRIVATE KEY-----\n");
  const std::string other_key = dir.write("other.pem", c.rsa_key_pem);
  const std::string missing = dir.path("missing.pem");
  struct Case {
    std::string cert, key;
    std::vector<std::string> phrases;  // outermost first; the last one only as a prefix
  };
  const std::vector<Case> cases = {
      {missing, key, {"open QUIC server certificate " + missing, "No such file"}},
      {key_only, key, {"QUIC server certificate file " + key_only + " contains no certificates"}},
      {cert, missing, {"open QUIC private key " + missing, "No such file"}},
      {cert, cert_only, {"QUIC private key file " + cert_only + " contains no private key"}},
      {cert, broken, {"parse QUIC server private key", "private key at line 1: invalid base64"}},
      {cert, other_key, {"configure QUIC server TLS certificate"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.phrases[0]);
    ServerRuntimeSettings s;
    s.quic_cert = k.cert;
    s.quic_key = k.key;
    auto config = load_server_config(s);
    ASSERT_FALSE(config);
    auto phrases = config.error().phrases();
    ASSERT_GE(phrases.size(), k.phrases.size());
    for (std::size_t i = 0; i + 1 < k.phrases.size(); ++i) EXPECT_EQ(phrases[i], k.phrases[i]);
    EXPECT_EQ(phrases[k.phrases.size() - 1].rfind(k.phrases.back(), 0), 0u) << config.error().chain();
  }
}

TEST(ServerStart, StepsFailInOrderAndTheDatabaseIsTouchedOnlyAfterTlsAndZone) {
  TlsFiles tls;
  const std::string db = closed_database_url();
  {
    auto s = settings_with(tls, db);
    s.quic_cert = tls.key;
    auto r = start(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "QUIC server certificate file " + tls.key + " contains no certificates");
  }
  {
    auto s = settings_with(tls, db);
    s.default_zone = "no_such_zone";
    auto r = start(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "read zone definition assets/zones/no_such_zone.json");
  }
  {
    auto r = start(settings_with(tls, db));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "connect to the PostgreSQL game-state database");
    EXPECT_EQ(r.error().chain().find("Sup3r-secret"), std::string::npos);
  }
}

// A zone file whose houses no client could draw stops the start, naming the file, before the
// database is reached; the same zone with one house fewer gets as far as the database.
TEST(ServerStart, AZoneFilePastTheHouseBudgetStopsTheStartNamingTheFile) {
  TlsFiles tls;
  test::TempDir root;
  const std::size_t fitting = test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes);
  for (const std::size_t houses : {fitting + 1, fitting}) {
    SCOPED_TRACE(houses);
    const zone::ZoneDefinition town = test::house_town(houses, 66);
    ASSERT_EQ(town.buildings.size(), houses);
    json::Writer w(json::Layout::Pretty);
    town.serialize(w);
    root.write("assets/zones/house_town.json", w.take());
    test::ScopedChdir into(root.root());
    auto s = settings_with(tls, closed_database_url());
    s.default_zone = "house_town";
    auto r = start(s);
    ASSERT_FALSE(r);
    if (houses > fitting) {
      EXPECT_EQ(r.error().chain(),
                fmt::format("weigh the houses of zone definition assets/zones/house_town.json: zone \"house_town\" has "
                            "too many houses to draw: its {} houses need about {} bytes of meshes, over the limit of "
                            "{} bytes",
                            houses, building::estimated_houses_bytes(town.buildings), building::kMaxHouseBytes));
    } else {
      EXPECT_EQ(r.error().display(), "connect to the PostgreSQL game-state database");
    }
  }
}

TEST(ServerStart, ARecoveredZoneReplacesTheFileAndABadOneStopsTheStart) {
  KS_REQUIRE_DATABASE(db);
  auto file_zone = test::sample_zone(3, 2);
  auto resized = test::sample_zone(4, 2);
  auto json = [](const zone::ZoneDefinition& z) {
    json::Writer w(json::Layout::Compact);
    z.serialize(w);
    return w.take();
  };
  auto other = resized;
  other.id = "cave";
  auto crowded = test::house_town(
      test::town_houses_within(building::kMaxHouseBytes, building::estimated_house_bytes) + 1, 66);
  crowded.id = "meadow";
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::uint32_t> width;  // the zone run, or the error:
    const char* error;
  };
  const Case cases[] = {
      {"no record", std::nullopt, 3, nullptr},
      {"a record of the zone", json(resized), 4, nullptr},
      {"a record naming another zone", json(other), std::nullopt, "recovered zone ID does not match its key"},
      {"a record that is not zone JSON", "{\"id\": 5}", std::nullopt, "parse recovered zone definition"},
      {"a record past the house budget", json(crowded), std::nullopt,
       "weigh the houses of the recovered zone definition"},
  };
  auto rt = make_runtime();
  rt->block_on([](test::TestDatabase& db, const zone::ZoneDefinition& file_zone, const Case* cases,
                  std::size_t n) -> runtime::Task<void> {
    auto game = co_await database::GameDatabase::connect(db.url());
    CO_ASSERT_OK(game);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(cases[i].name);
      db.session().exec("DELETE FROM zone_resize_recovery");
      if (cases[i].stored) {
        db.session().exec("INSERT INTO zone_resize_recovery (zone_id, definition_json) VALUES ('meadow', '" +
                          *cases[i].stored + "')");
      }
      auto r = co_await recover_zone(*game, file_zone);
      if (cases[i].width) {
        EXPECT_TRUE(r) << r.error().chain();
        if (r) {
          EXPECT_EQ(r->width(), *cases[i].width);
        }
      } else {
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_EQ(r.error().display(), cases[i].error);
        }
      }
    }
    // The record stays where it is.
    EXPECT_EQ(db.session().scalar("SELECT count(*) FROM zone_resize_recovery"), "1");
  }(db, file_zone, cases, std::size(cases)));
}

TEST(ServerStart, APortInUseFailsAfterTheWorldStarted) {
  KS_REQUIRE_DATABASE(db);
  TlsFiles tls;
  int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  ServerOptions options;
  options.bind = quic::SocketAddress::ipv4_loopback(static_cast<std::uint16_t>(port));
  auto r = start(settings_with(tls, db.url()), options);
  ::close(taken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "bind QUIC game server to UDP port " + std::to_string(port));
  // The world had started: the default zone's people are seeded in the database.
  const std::string zone_id = ServerRuntimeSettings{}.default_zone;
  auto content = game_content::parse_game_content(*file::read_text(std::string(game_content::kGameContentPath)));
  ASSERT_TRUE(content) << content.error().chain();
  const auto people = std::count_if(content->npcs.begin(), content->npcs.end(),
                                    [&](const game_content::NpcDefinition& n) { return n.zone_id == zone_id; });
  ASSERT_GT(people, 0);
  EXPECT_EQ(db.session().scalar("SELECT count(*) FROM npc_instances"), std::to_string(people));
  EXPECT_EQ(db.session().scalar("SELECT count(*) FROM kestrove_schema_migrations"), "8");
}

TEST(ServerStart, ListensAndTakesAConnectionThroughItsHandshake) {
  KS_REQUIRE_DATABASE(db);
  TlsFiles tls;
  test::LogCapture logs("kestrove_online::server");
  auto rt = make_runtime();
  rt->block_on([](ServerRuntimeSettings settings, test::LogCapture& logs) -> runtime::Task<void> {
    auto& runtime = co_await runtime::current_runtime();
    auto [listening_tx, listening_rx] = runtime::oneshot_channel<quic::SocketAddress>();
    auto tx = std::make_shared<runtime::OneshotSender<quic::SocketAddress>>(std::move(listening_tx));
    ServerOptions options;
    options.bind = quic::SocketAddress::ipv4_loopback(0);
    options.on_listening = [tx](const quic::SocketAddress& a) { (void)tx->send(a); };
    runtime.spawn([](ServerRuntimeSettings s, ServerOptions o) -> runtime::Task<void> {
      auto r = co_await run_server(std::move(s), std::move(o));
      ADD_FAILURE() << "the server stopped: " << (r ? std::string("ok") : r.error().chain());
    }(std::move(settings), std::move(options)));
    auto address = co_await listening_rx.recv();
    CO_ASSERT_TRUE(address.has_value());

    quic::RootStore roots;
    auto added = roots.add_pem(Certs::get().ca_pem);
    CO_ASSERT_OK(added);
    auto config = quic::ClientConfig::create(roots);
    CO_ASSERT_OK(config);
    auto endpoint = quic::ClientEndpoint::bind(runtime, *config, quic::SocketAddress::ipv4_loopback(0));
    CO_ASSERT_OK(endpoint);
    auto conn = endpoint->connect(*address, "localhost");
    CO_ASSERT_OK(conn);
    auto shaken = co_await conn->handshake();
    CO_ASSERT_OK(shaken);
    // Leaving without a control stream, once the server has seen the handshake through: its
    // connection task then ends on the wait for the stream.
    CO_ASSERT_TRUE(co_await test::co_wait_until("the server's connected line", [&] {
      return !logs.starting("info QUIC client connected").empty();
    }));
    conn->close(0, "bye");
    CO_ASSERT_TRUE(co_await test::co_wait_until("the server's line of the ended connection", [&] {
      return !logs.starting("warning QUIC client connection ended").empty();
    }));
  }(settings_with(tls, db.url()), logs));
  auto listening = logs.starting("info Kestrove QUIC server listening over UDP port=");
  EXPECT_EQ(listening.size(), 1u);
  EXPECT_EQ(logs.starting("info QUIC client connected peer=127.0.0.1:").size(), 1u);
  auto ended = logs.starting("warning QUIC client connection ended error=\"accept client control stream");
  EXPECT_EQ(ended.size(), 1u) << testing::PrintToString(logs.lines());
}

// ---- the program ----------------------------------------------------------------------------

struct Exit {
  int status = -1;
  std::string err;
  std::chrono::milliseconds took{0};
};

Exit run_program(const std::vector<std::pair<std::string, std::string>>& env) {
  std::string cmd;
  for (auto& [k, v] : env) cmd += k + "='" + v + "' ";
  cmd += std::string(KESTROVE_SERVER_BINARY) + " 2>&1";
  auto started = std::chrono::steady_clock::now();
  FILE* p = ::popen(cmd.c_str(), "r");
  Exit out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.err.append(buf, n);
  int st = ::pclose(p);
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  out.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// A failed start ends the program without waiting for anything: a refused database connection
// must not sit out the 10 s connect timeout nor be retried. The bound is many times what a start
// takes under the sanitizers on a busy machine (about a second), so it only catches a wait.
constexpr auto kFailedStartBound = 8000ms;

TEST(ServerProgram, AFailedStartPrintsTheChainAndExitsWithStatusOneWithoutWaiting) {
  TlsFiles tls;
  const std::string db = closed_database_url();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string first_line;
    bool has_cause;
  };
  const std::vector<Case> cases = {
      {"certificate", {{"KESTROVE_QUIC_CERT", tls.key}, {"KESTROVE_DATABASE_URL", db}},
       "Error: QUIC server certificate file " + tls.key + " contains no certificates", false},
      {"zone", {{"KESTROVE_QUIC_CERT", tls.cert}, {"KESTROVE_QUIC_KEY", tls.key}, {"KESTROVE_DEFAULT_ZONE", "nowhere"},
                {"KESTROVE_DATABASE_URL", db}},
       "Error: read zone definition assets/zones/nowhere.json", true},
      {"database", {{"KESTROVE_QUIC_CERT", tls.cert}, {"KESTROVE_QUIC_KEY", tls.key}, {"KESTROVE_DATABASE_URL", db}},
       "Error: connect to the PostgreSQL game-state database", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exit e = run_program(c.env);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err.substr(0, e.err.find('\n')), c.first_line) << e.err;
    EXPECT_EQ(e.err.find("Caused by:") != std::string::npos, c.has_cause) << e.err;
    EXPECT_EQ(e.err.find("Sup3r-secret"), std::string::npos) << e.err;
    EXPECT_LT(e.took, kFailedStartBound);
  }
}

}  // namespace
}  // namespace kestrove::server
