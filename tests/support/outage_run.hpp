#pragma once
// Players whose network goes away for a while: each signs in with the application's own
// connection worker (network::QuicClient) through a UdpRelay of its own to a whole game server,
// plays for a moment, and then every relay is cut at once and each healed after its player's
// outage (or the server is held still, see OutageKind). What each player then sees is measured: how long after the heal the next world snapshot
// came, whether a chat line it sent during the outage came back, and whether the session lived.
// Shared by the outage tests and the outage benchmark, which run the outages side by side.
//
//   auto runs = test::run_outages(server, tickets, {5s, 15s, 25s});
//   for (const auto& r : runs) EXPECT_TRUE(r.heal_to_snapshot) << r.describe();

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/protocol/game_ticket.hpp"
#include "support/game_server_thread.hpp"
#include "support/udp_relay.hpp"

namespace kestrove::test {

// One player's outage and what came of it.
struct OutageRun {
  std::chrono::milliseconds outage{0};
  // Why the player could not even begin (no relay, no sign-in, no first snapshot); empty when it
  // played until the cut.
  std::string setup_error;
  // From the heal to the next world snapshot; none when none came by the end.
  std::optional<std::chrono::milliseconds> heal_to_snapshot;
  // From the heal to the chat line sent halfway through the outage coming back; none when it did
  // not.
  std::optional<std::chrono::milliseconds> heal_to_chat;
  // The worker's Disconnected text, when the session ended.
  std::optional<std::string> disconnected;
  // The relay's counts at the heal: what each end sent during the outage, and how long before
  // the heal each end sent its last datagram.
  UdpRelay::Counts at_heal;
  std::chrono::milliseconds client_quiet_before_heal{0};
  std::chrono::milliseconds server_quiet_before_heal{0};

  // "25 s outage: snapshot 0.61 s after the heal, chat 0.62 s, client quiet 0.4 s / server quiet
  // 0.9 s before the heal, 480 / 310 datagrams dropped", for failure messages and reports.
  std::string describe() const;
};

// What goes away for the outage.
enum class OutageKind {
  // The path: every player's relay drops all datagrams both ways, and is healed after that
  // player's outage.
  PathCut,
  // The server: its thread is held still (GameServerThread::hold_still) for the longest of the
  // outages, as a stopped process is, and every player's heal is the moment it runs again. The
  // relays forward all the while, so what the clients send waits in the server's socket buffer.
  ServerHeldStill,
};

struct OutageOptions {
  OutageKind kind = OutageKind::PathCut;
  // How long the players play before the cut (the connections' round-trip estimates settle).
  std::chrono::milliseconds play_before{1000};
  // Whether each player sends a chat line halfway through the outage. Without one a player
  // stands idle all the while, as one who only watches: its end has nothing of its own in flight.
  bool chat_during_outage = true;
  // How long after its heal a player waits for its snapshot and chat line before it counts as
  // lost.
  std::chrono::milliseconds wait_after_heal{20'000};
};

// One player per ticket and outage (the two lists have the same length), side by side.
std::vector<OutageRun> run_outages(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                   const std::vector<std::chrono::milliseconds>& outages, OutageOptions options = {});

}  // namespace kestrove::test
