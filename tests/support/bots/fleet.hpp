#pragma once
// Many bots against one game server, as players: each signs in with its own ticket, sends an input
// datagram every 50 ms, reads its world snapshot datagrams and control messages, and runs the
// fleet's script at every input tick (where walking, opening objects, picking things up or
// chatting go). Bots share a few client threads and, ten at a time, a source address of their own
// (127.0.x.y), like households behind one router: the server runs only a few handshakes at once
// per address.
//
//   bots::BotFleet fleet({.server = server.address(), .tickets = tickets});
//   ASSERT_TRUE(fleet.wait_signed_in());
//   fleet.start_window();  std::this_thread::sleep_for(2s);  bots::FleetFigures f = fleet.figures();

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/quic/quic.hpp"
#include "platform/runtime/oneshot.hpp"
#include "net/protocol/game_ticket.hpp"
#include "net/protocol/messages.hpp"
#include "support/bots/bot.hpp"
#include "support/wait_until.hpp"

namespace kestrove::bots {

// What a bot knows of itself, for its script.
struct BotState {
  std::size_t index = 0;  // its place in the fleet's ticket list
  protocol::ServerControlMessage::Welcome welcome;
  std::optional<protocol::ServerDatagram::WorldSnapshot> latest;  // the newest snapshot datagram
  std::uint64_t ticks = 0;                                         // input ticks so far
  std::uint64_t next_request_id = 1;
};

// Runs at every input tick of every signed-in bot, after its input datagram went out; an error
// stops that bot.
using BotScript = std::function<runtime::Task<Status>(BotConnection&, BotState&)>;
// Sees every control message a signed-in bot receives (after the Welcome), on the bot's thread.
using BotMessageHook = std::function<void(BotState&, const protocol::ServerControlMessage&)>;
// Runs after each snapshot datagram that decoded, once it is the bot's `latest`.
using BotSnapshotHook = std::function<void(BotState&)>;

struct FleetSetup {
  quic::SocketAddress server;
  std::vector<protocol::GameTicket> tickets;  // one bot each
  std::size_t threads = 2;
  std::size_t bots_per_source = 10;
  std::chrono::milliseconds input_interval{50};
  BotScript script;  // none: bots only send input and read
  BotMessageHook on_message;
  BotSnapshotHook on_snapshot;
  // First source address 127.0.(1 + n / 250).(1 + n % 250) with n = first_source.
  std::size_t first_source = 0;
};

// Sizes of the snapshot datagrams, in bytes, counted per byte value.
inline constexpr std::size_t kMaxDatagramSize = 1500;

// What the fleet saw since start_window().
struct FleetFigures {
  std::size_t signed_in = 0;
  std::size_t failed = 0;       // sign-ins refused or connections that ended
  std::size_t failed_connect = 0;  // of them: no connection (the handshake failed or timed out)
  std::size_t failed_welcome = 0;  // of them: no Welcome (refused, or none within the bot's wait)
  std::uint64_t datagrams = 0;  // snapshot datagrams received
  double seconds = 0;           // length of the window
  std::size_t size_p50 = 0;
  std::size_t size_max = 0;
  std::uint64_t messages = 0;   // control messages received
  // Why bots failed or ended, in short phrases ("handshake: ...", "welcome: ...", "ended: ..."),
  // with how many bots each; since the fleet started, not reset by start_window().
  std::map<std::string, std::size_t> failure_reasons;
};

class BotFleet {
 public:
  explicit BotFleet(FleetSetup setup);
  ~BotFleet();
  BotFleet(const BotFleet&) = delete;
  BotFleet& operator=(const BotFleet&) = delete;

  // Waits until every bot has signed in or failed; a failure at the deadline.
  ::testing::AssertionResult wait_signed_in(std::chrono::steady_clock::duration deadline = test::kWaitDeadline);
  // Starts counting afresh.
  void start_window();
  FleetFigures figures() const;
  void stop();

  struct Counters {
    std::atomic<std::size_t> signed_in{0};
    std::atomic<std::size_t> failed{0};
    std::atomic<std::size_t> failed_connect{0};
    std::atomic<std::size_t> failed_welcome{0};
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::uint64_t> messages{0};
    std::array<std::atomic<std::uint64_t>, kMaxDatagramSize + 1> sizes{};
    std::mutex reasons_mutex;
    std::map<std::string, std::size_t> reasons;
    void failed_because(std::string reason) {
      std::lock_guard lock(reasons_mutex);
      ++reasons[std::move(reason)];
    }
  };

 private:
  FleetSetup setup_;
  std::shared_ptr<Counters> counters_;
  std::vector<runtime::OneshotSender<std::monostate>> stops_;
  std::vector<std::thread> threads_;
  std::chrono::steady_clock::time_point window_start_;
};

// The n-th bot source address: 127.0.x.y with a port the system picks.
quic::SocketAddress bot_source(std::size_t n);

}  // namespace kestrove::bots
