#pragma once
// Players whose network goes away or goes bad: each signs in with the application's own connection
// worker (network::QuicClient) through a UdpRelay of its own to a whole game server and plays for
// a moment; then
//  - run_outages: every relay is cut at once and each healed after its player's outage (or the
//    server is held still, see OutageKind). What each player then sees is measured: how long after
//    the heal the next world snapshot came, whether a chat line it sent during the outage came
//    back, and whether the session lived;
//  - run_lasting_cuts: each relay is cut one way, or both, for good. How long each end takes to
//    give up on the other is measured: the worker's Disconnected, and the player's leave of the
//    world on the server;
//  - run_lossy_play: each relay drops a share of the datagrams each way while the player keeps
//    asking for its state and chatting. What arrived is counted: the world snapshots and the
//    longest time without one, the answers and the chat lines.
// Shared by the outage tests and the outage benchmark, which run the players side by side.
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

// Which way a lasting cut drops: one way through the relay, or none for both ways.
using CutWay = std::optional<UdpRelay::Way>;

// One player's lasting cut and how each end gave up.
struct GiveUpRun {
  CutWay cut;
  std::string setup_error;  // as OutageRun's
  // From the cut to the worker's Disconnected, and its text; none when it did not come.
  std::optional<std::chrono::milliseconds> client_gave_up;
  std::string client_reason;
  // From the cut to the player's leave of the world on the server; none when it stayed.
  std::optional<std::chrono::milliseconds> server_gave_up;

  // "cut to the client: the client gave up after 30.02 s (QUIC connection closed: idle timeout),
  // the server after 30.05 s".
  std::string describe() const;
};

struct LastingCutOptions {
  std::chrono::milliseconds play_before{1000};
  // How long after the cut each end is waited for before it counts as never giving up.
  std::chrono::milliseconds wait_after_cut{90'000};
};

// One player per ticket and way (the two lists have the same length), side by side.
std::vector<GiveUpRun> run_lasting_cuts(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                        const std::vector<CutWay>& cuts, LastingCutOptions options = {});

// One player's play under loss and what arrived of it.
struct LossyRun {
  std::string setup_error;  // as OutageRun's
  std::size_t snapshots = 0;  // taken while the loss lasted
  // The longest time without a snapshot while the loss lasted (from its start, to its end).
  std::chrono::milliseconds longest_snapshot_gap{0};
  std::size_t requests = 0;  // state requests sent
  std::size_t answered = 0;  // and answered (each with its ActionResult)
  std::size_t answered_within = 0;  // of them within LossyOptions::prompt_answer
  std::size_t chat_sent = 0;
  std::size_t chat_back = 0;  // own lines that came back
  std::optional<std::string> disconnected;

  // "412 snapshots, longest gap 1.21 s; 30 of 30 state requests answered (28 within 2 s), 6 of 6
  // chat lines back".
  std::string describe() const;
};

struct LossyOptions {
  std::chrono::milliseconds play_before{1000};
  // The share of the datagrams dropped each way while the loss lasts, and for how long.
  double loss_to_server = 0.5;
  double loss_to_client = 0.5;
  std::chrono::milliseconds duration{60'000};
  // How often the player asks for its state, and chats.
  std::chrono::milliseconds request_every{2000};
  std::chrono::milliseconds chat_every{10'000};
  // An answer this soon counts as prompt.
  std::chrono::milliseconds prompt_answer{2000};
  // After the loss, how long the last answers and lines are waited for (the loss is gone then).
  std::chrono::milliseconds wait_after{20'000};
};

// One player per ticket, side by side.
std::vector<LossyRun> run_lossy_play(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                     LossyOptions options = {});

}  // namespace kestrove::test
