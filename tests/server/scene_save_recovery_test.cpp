// A scene save after a resize, with each of its steps made to fail by the real database or the
// file system: storing the zone in the recovery row, writing the zone file, deleting the row.
// Whatever failed, the next start (zone file, then recovery) must run the newest zone that was
// stored anywhere, never the resized zone from before the save.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>

#include "core/file.hpp"
#include "server/server.hpp"
#include "server/session_fixture.hpp"
#include "server/session_messages.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using test::SessionFixture;
using zone::ZoneEdit;

// A trigger that makes every UPDATE or DELETE (the {} below) of a recovery row fail.
constexpr const char* kFreezeRows = R"sql(
CREATE FUNCTION refuse_recovery_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN RAISE EXCEPTION 'recovery rows are frozen'; END $$;
CREATE TRIGGER frozen BEFORE {} ON zone_resize_recovery FOR EACH ROW EXECUTE FUNCTION refuse_recovery_change();
)sql";

// The zone as the server's start-up finds it: the file, then a recovery row in its place.
Result<zone::ZoneDefinition> zone_at_start(const std::string& database_url, const std::string& zone_file) {
  auto text = file::read_text(zone_file);
  if (!text) return fail(std::move(text.error()));
  auto from_file = zone::parse_zone_json(*text);
  if (!from_file) return fail(std::move(from_file.error()));
  KS_CHECK(from_file->validate());
  KS_CHECK(from_file->resolve_asset_metadata());
  auto rt = test::make_runtime();
  return rt->block_on([](std::string url, zone::ZoneDefinition file_zone) -> runtime::Task<Result<zone::ZoneDefinition>> {
    auto database = co_await database::GameDatabase::connect(url);
    if (!database) co_return fail(std::move(database.error()));
    co_return co_await recover_zone(*database, std::move(file_zone));
  }(database_url, std::move(*from_file)));
}

enum class Fault { None, StoreRow, WriteFile, DeleteRow };

TEST(SceneSaveRecovery, WhicheverStepFailsTheNextStartRunsTheNewestStoredZone) {
  const zone::ZoneDefinition initial = test::sample_zone(16, 16);
  const ZoneEdit grow = ZoneEdit::Resize{17, 16, zone::SceneResizeDirection::East};
  const ZoneEdit paint = ZoneEdit::PaintTiles{{{3, 3}}, zone::GroundTilePreset::Stone};
  zone::ZoneDefinition grown = initial, painted = initial;
  ASSERT_TRUE(grown.apply_edit(grow));
  ASSERT_TRUE(painted.apply_edit(grow));
  ASSERT_TRUE(painted.apply_edit(paint));

  struct Case {
    const char* name;
    Fault fault;
    std::string message;                  // the start of the save's answer
    const zone::ZoneDefinition* in_file;  // what the zone file holds after the save
    const zone::ZoneDefinition* at_start; // what the next start runs
    const char* rows_left;
  };
  const Case cases[] = {
      {"nothing fails", Fault::None, "Scene saved on the server.", &painted, &painted, "0"},
      // Nothing was stored: the start runs the resize as before the save, with the edit after it
      // lost together with the failed save.
      {"the row cannot be brought up to date", Fault::StoreRow,
       "Could not save scene: store saved zone definition for recovery: ", &initial, &grown, "1"},
      {"the file cannot be written", Fault::WriteFile, "Could not save scene: save zone definition to ", &initial,
       &painted, "1"},
      {"the row cannot be deleted", Fault::DeleteRow, "Could not save scene: clear recovered zone definition: ",
       &painted, &painted, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string zone_file = dir.path("meadow.json");
    ASSERT_TRUE(zone::save_to_path(initial, zone_file));
    SessionFixture f;
    test::GameServerSetup setup;
    setup.zone = initial;
    setup.simulation.zone_file = zone_file;
    if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
    auto ticket = f.add_ticket(f.add_account("ada", true));
    const quic::SocketAddress server = f.server().address();
    std::optional<ServerControlMessage::SaveSceneResult> answer;
    bool zone_resent = false;
    f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
      auto admin = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
      CO_ASSERT_TRUE(admin != nullptr);
      auto joined = co_await test::read_zone(*admin);
      CO_ASSERT_TRUE(joined.has_value());
      // The resize leaves its zone in the recovery row; the paint after it lives only in memory.
      const ClientControlMessage resize = ClientControlMessage::ZoneEditRequest{1, 0, grow};
      const ClientControlMessage edit = ClientControlMessage::ZoneEditRequest{2, 1, paint};
      for (const auto* m : {&resize, &edit}) {
        Status sent = co_await admin->send(*m);
        CO_ASSERT_OK(sent);
        auto result = co_await admin->expect<ServerControlMessage::ZoneEditResult>();
        CO_ASSERT_TRUE(result.has_value() && result->accepted);
      }
      switch (c.fault) {
        case Fault::None: break;
        case Fault::StoreRow: f.db().session().exec(fmt::format(kFreezeRows, "UPDATE")); break;
        case Fault::DeleteRow: f.db().session().exec(fmt::format(kFreezeRows, "DELETE")); break;
        case Fault::WriteFile:
          // The target is taken by a folder for the length of the save.
          std::filesystem::rename(zone_file, dir.path("kept.json"));
          std::filesystem::create_directory(zone_file);
          break;
      }
      const ClientControlMessage save = ClientControlMessage::SaveSceneRequest{3, 2};
      Status sent = co_await admin->send(save);
      CO_ASSERT_OK(sent);
      answer = co_await admin->expect<ServerControlMessage::SaveSceneResult>();
      if (answer && !answer->accepted) zone_resent = (co_await test::read_zone(*admin)).has_value();
    });
    f.server().stop();
    if (c.fault == Fault::WriteFile) {
      std::filesystem::remove(zone_file);
      std::filesystem::rename(dir.path("kept.json"), zone_file);
    }

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->revision, 2u);
    EXPECT_EQ(answer->accepted, c.fault == Fault::None);
    EXPECT_EQ(answer->message.substr(0, c.message.size()), c.message) << answer->message;
    if (c.fault == Fault::StoreRow || c.fault == Fault::DeleteRow) {
      EXPECT_NE(answer->message.find("recovery rows are frozen"), std::string::npos) << answer->message;
    }
    EXPECT_EQ(zone_resent, c.fault != Fault::None);
    EXPECT_EQ(f.db().session().scalar("SELECT count(*) FROM zone_resize_recovery"), c.rows_left);

    auto text = file::read_text(zone_file);
    ASSERT_TRUE(text) << text.error().chain();
    auto in_file = zone::parse_zone_json(*text);
    ASSERT_TRUE(in_file) << in_file.error().chain();
    EXPECT_EQ(*in_file, *c.in_file);
    auto at_start = zone_at_start(f.db().url(), zone_file);
    ASSERT_TRUE(at_start) << at_start.error().chain();
    EXPECT_EQ(at_start->width(), c.at_start->width());
    EXPECT_EQ(*at_start, *c.at_start);
  }
}

}  // namespace
}  // namespace kestrove::server
