// Hostile clients over real QUIC: garbage and oversized frames, a Hello of another version, tickets
// that are malformed, unknown, expired, used or replayed, floods of control messages with and
// without reading the answers, a client that never opens its stream. Each is answered with its
// text or closed, and all the while another signed-in player's snapshot datagrams keep coming:
// the test checks which server ticks that player received during each case.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "net/protocol/control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "server/session_fixture.hpp"
#include "server_fault/tick_watch.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using test::SessionFixture;

// A Hello whose ticket text breaks the ticket form; the codec refuses to write one, so its bytes
// are laid out here: u32 variant 0 | u16 version | u64 length | text.
codec::Bytes malformed_hello_frame() {
  const std::string text = "+" + std::string(42, 'A');
  constexpr std::uint8_t kHead[] = {0, 0, 0, 0, 17, 0, 43, 0, 0, 0, 0, 0, 0, 0};
  const std::size_t body_size = sizeof kHead + text.size();
  const auto header = protocol::control_frame_header(body_size);
  // Filled by copying into a sized buffer: g++ 12 misreads growing inserts here (-Warray-bounds).
  codec::Bytes frame(header.size() + body_size);
  std::memcpy(frame.data(), header.data(), header.size());
  std::memcpy(frame.data() + header.size(), kHead, sizeof kHead);
  std::memcpy(frame.data() + header.size() + sizeof kHead, text.data(), text.size());
  return frame;
}

TEST(HostileClients, NoneOfThemStopsAnotherPlayersSnapshots) {
  SessionFixture f;
  test::GameServerSetup setup;
  if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  auto watcher_account = f.add_account("watcher");
  auto watcher_ticket = f.add_ticket(watcher_account);
  auto mallory = f.add_account("mallory");
  auto used = f.add_ticket(mallory);
  auto expired = f.add_ticket(mallory, "-1 minute");
  auto flood_ticket = f.add_ticket(mallory);
  auto quiet_ticket = f.add_ticket(mallory);
  const quic::SocketAddress server = f.server().address();

  test::TickWatch w;

  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    runtime::Runtime& rt = co_await runtime::current_runtime();
    auto watcher = co_await test::signed_in_bot(endpoint, server, watcher_ticket, nullptr);
    CO_ASSERT_TRUE(watcher != nullptr);
    rt.spawn(test::watch_ticks(watcher.get(), &w));
    CO_ASSERT_TRUE(co_await w.watching());

    // Every case connects from an endpoint (a source address) of its own.
    std::deque<quic::ClientEndpoint> endpoints;
    auto fresh = [&]() -> quic::ClientEndpoint& {
      endpoints.push_back(*quic::ClientEndpoint::bind(rt, test::GameServerThread::client_config(),
                                                      bots::bot_source(10 + endpoints.size())));
      return endpoints.back();
    };
    // Cases are named lambdas passed by reference: no temporary is handed to a coroutine here.
    // The bot is closed by the server.
    auto closed_by_server = [](BotConnection& bot) -> runtime::Task<bool> {
      auto why = co_await bot.closed();
      co_return why && why->kind == quic::CloseReason::Kind::ClosedByPeer;
    };

    auto case_1 = [&]() -> runtime::Task<bool> {
      auto bot = co_await BotConnection::connect(fresh(), server);
      if (!bot) co_return false;
      codec::Bytes garbage(3000);
      for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 7919 + 13);
      (void)co_await (*bot)->send_bytes(garbage);
      co_return co_await closed_by_server(**bot);
    };
    co_await w.run_case("garbage on the control stream", case_1);
    auto case_2 = [&]() -> runtime::Task<bool> {
      auto bot = co_await BotConnection::connect(fresh(), server);
      if (!bot) co_return false;
      auto header = protocol::control_frame_header(16 * 1024 * 1024);
      (void)co_await (*bot)->send_bytes(header);
      co_return co_await closed_by_server(**bot);
    };
    co_await w.run_case("oversized frame", case_2);
    auto case_3 = [&]() -> runtime::Task<bool> {
      auto bot = co_await BotConnection::connect(fresh(), server);
      if (!bot) co_return false;
      const ClientControlMessage hello = ClientControlMessage::Hello{16, used};
      (void)co_await (*bot)->send(hello);
      auto refusal = co_await (*bot)->expect<ServerControlMessage::ProtocolError>();
      bool closed = co_await closed_by_server(**bot);
      co_return refusal && closed;
    };
    co_await w.run_case("Hello of version 16", case_3);
    auto case_4 = [&]() -> runtime::Task<bool> {
      auto bot = co_await BotConnection::connect(fresh(), server);
      if (!bot) co_return false;
      const codec::Bytes frame = malformed_hello_frame();
      (void)co_await (*bot)->send_bytes(frame);
      co_return co_await closed_by_server(**bot);
    };
    co_await w.run_case("malformed ticket", case_4);
    // A sign-in that stays, so `used` is consumed and in play for the replay.
    auto holder = co_await test::signed_in_bot(fresh(), server, used, nullptr);
    CO_ASSERT_TRUE(holder != nullptr);
    const std::pair<const char*, protocol::GameTicket> refused[] = {
        {"unknown ticket", test::issue_ticket(mallory.account_id).ticket()},
        {"expired ticket", expired},
        {"replayed ticket", used}};
    for (std::size_t r = 0; r < std::size(refused); ++r) {
      const protocol::GameTicket& ticket = refused[r].second;
      auto case_5 = [&]() -> runtime::Task<bool> {
        auto bot = co_await BotConnection::connect(fresh(), server);
        if (!bot) co_return false;
        const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
        (void)co_await (*bot)->send(hello);
        auto rejected = co_await (*bot)->expect<ServerControlMessage::SessionRejected>();
        bool closed = co_await closed_by_server(**bot);
        co_return rejected && rejected->message == "Sign-in expired or was rejected. Please sign in again." && closed;
      };
      co_await w.run_case(refused[r].first, case_5);
    }
    auto case_6 = [&]() -> runtime::Task<bool> {
      auto bot = co_await BotConnection::connect(fresh(), server);
      if (!bot) co_return false;
      constexpr int kMessages = 5000;
      for (int i = 0; i < kMessages; ++i) {
        const ClientControlMessage action =
            ClientControlMessage::ActionRequest{static_cast<std::uint64_t>(i), protocol::GameAction::RequestPlayerState{}};
        Status sent = co_await (*bot)->send(action);
        if (!sent) co_return false;
      }
      int answered = 0;
      while (answered < kMessages) {
        auto r = co_await (*bot)->expect<ServerControlMessage::ActionResult>();
        if (!r) break;
        ++answered;
      }
      co_return answered == kMessages;
    };
    co_await w.run_case("a flood of control messages, answers read", case_6);
    auto case_7 = [&]() -> runtime::Task<bool> {
      // A small receive window: the server's answers soon wait for it, then its queue fills, then
      // its reader stops, and flow control holds this client's writes back.
      quic::TransportSettings small;
      small.stream_receive_window = 16 * 1024;
      small.connection_receive_window = 32 * 1024;
      small.stream_send_buffer = 64 * 1024;
      auto& ep = endpoints.emplace_back(*quic::ClientEndpoint::bind(
          rt, test::GameServerThread::client_config(small), bots::bot_source(10 + endpoints.size())));
      bots::ConnectOptions options;
      options.read_stream = false;
      auto bot = co_await BotConnection::connect(ep, server, options);
      if (!bot) co_return false;
      int written = 0;
      bool held_back = false;
      runtime::Runtime& here = co_await runtime::current_runtime();
      auto [done_tx, done_rx] = runtime::unbounded_channel<int>();
      here.spawn([](BotConnection* bot, runtime::UnboundedSender<int> out) -> runtime::Task<void> {
        for (int i = 0; i < 200000; ++i) {
          const ClientControlMessage chat = ClientControlMessage::ChatSend{std::string(200, 'x')};
          Status sent = co_await bot->send(chat);
          if (!sent) break;
          (void)out.send(1);
        }
      }(bot->get(), std::move(done_tx)));
      // Whatever this client does, it gets only so far before it is held back.
      for (int quiet = 0; quiet < 20; ) {
        auto ready = co_await runtime::select(done_rx.recv(), runtime::sleep_for(50ms));
        if (ready.index() == 0) {
          ++written;
          quiet = 0;
        } else {
          ++quiet;
        }
      }
      held_back = written < 200000;
      (*bot)->close("done");
      // The writer ends on the closed connection; the bot outlives it.
      while (auto more = co_await done_rx.recv()) ++written;
      co_return held_back;
    };
    co_await w.run_case("a flood that never reads the answers", case_7);
    auto case_8 = [&]() -> runtime::Task<bool> {
      bots::ConnectOptions options;
      options.open_stream = false;
      auto bot = co_await BotConnection::connect(fresh(), server, options);
      if (!bot) co_return false;
      co_await runtime::sleep_for(500ms);
      (*bot)->close("leaving");
      co_return true;
    };
    co_await w.run_case("a client that never opens its stream", case_8);
    auto case_9 = [&]() -> runtime::Task<bool> {
      auto bot = co_await test::signed_in_bot(fresh(), server, quiet_ticket, nullptr);
      if (!bot) co_return false;
      auto s = co_await bot->next_snapshot();
      co_return s.has_value();
    };
    co_await w.run_case("a sign-in after all of them", case_9);
    EXPECT_TRUE(co_await w.stop_watching());
    holder.reset();
    (void)flood_ticket;
  });

  test::expect_watcher_kept_up(w.outcomes);
  EXPECT_TRUE(f.wait_log("warning QUIC client connection ended error=\"accept client control stream"));
  EXPECT_TRUE(f.wait_log("warning QUIC client connection ended error=\"read client control message: invalid control "
                         "message size: 16777216\""));
  EXPECT_TRUE(f.wait_log("warning QUIC client connection ended error=\"read client control message: decode game "
                         "protocol message\""));
}

}  // namespace
}  // namespace kestrove::server
