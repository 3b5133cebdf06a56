#include "support/outage_run.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "net/network/quic_client.hpp"
#include "server/simulation/world_simulation.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using protocol::ServerControlMessage;

// How long a player may take to sign in and see its first snapshot: far beyond a loaded machine.
constexpr milliseconds kSignInDeadline{60'000};
// How often the players' queues are looked at: short beside a tick (50 ms).
constexpr milliseconds kLookEvery{1};
// How often the server is asked whether a player of a lasting cut is still in the world: a few
// times a tick, so that a leave is timed to a tick or so, while the server is not kept busy.
constexpr milliseconds kAskServerEvery{20};
// Beyond the players' own deadlines, which end each wait: only against a fault of the run itself.
constexpr milliseconds kWaitSlack{10'000};

milliseconds elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from);
}

std::string seconds_text(milliseconds ms) { return fmt::format("{:.2f} s", static_cast<double>(ms.count()) / 1000.0); }

// One player through a relay of its own, and how far it got.
struct RelayedPlayer {
  std::string* setup_error = nullptr;  // in the player's run
  std::unique_ptr<UdpRelay> relay;
  std::optional<network::QuicClient> client;
  std::optional<Uuid> player_id;  // from its Welcome
  bool snapshot_seen = false;
  std::optional<std::string> disconnected;  // the worker's Disconnected text
  bool done = false;
};

// A relay and a worker for each ticket; `setup_errors[i]` says why player i could not start.
std::vector<RelayedPlayer> start_players(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                         const std::vector<std::string*>& setup_errors) {
  std::vector<RelayedPlayer> players(tickets.size());
  for (std::size_t i = 0; i < tickets.size(); ++i) {
    RelayedPlayer& p = players[i];
    p.setup_error = setup_errors[i];
    auto relay = UdpRelay::start(server.address());
    if (!relay) {
      *p.setup_error = relay.error().chain();
      p.done = true;
      continue;
    }
    p.relay = std::move(*relay);
    runtime_config::ClientRuntimeSettings settings = server.client_settings();
    settings.server_addr = p.relay->address().to_string();
    auto client = network::QuicClient::from_settings(settings, std::move(tickets[i]));
    if (!client) {
      *p.setup_error = client.error().chain();
      p.done = true;
      continue;
    }
    p.client.emplace(std::move(*client));
  }
  return players;
}

// Takes what the player's worker posted: its Welcome and its end are kept, every other message
// goes to `on_message`.
template <class OnMessage>
void drain_events(RelayedPlayer& p, OnMessage&& on_message) {
  while (auto event = p.client->try_recv()) {
    if (auto* gone = std::get_if<network::NetworkEvent::Disconnected>(&*event)) {
      if (!p.disconnected) p.disconnected = gone->error;
      continue;
    }
    auto* message = std::get_if<network::NetworkEvent::Message>(&*event);
    if (!message) continue;
    if (auto* welcome = std::get_if<ServerControlMessage::Welcome>(&message->message)) p.player_id = welcome->player_id;
    on_message(message->message);
  }
}

void drain_events(RelayedPlayer& p) {
  drain_events(p, [](const ServerControlMessage&) {});
}

// Everyone in the world and seeing it, then `play_before` of play. Each player's own deadline
// ends its wait, so the whole wait ends by the last of them; a player that does not get there is
// done, with its setup error.
void enter_world(std::vector<RelayedPlayer>& players, milliseconds play_before) {
  const Clock::time_point sign_in_deadline = Clock::now() + kSignInDeadline;
  (void)wait_until("every player in the world", [&] {
    bool waiting = false;
    const Clock::time_point now = Clock::now();
    for (RelayedPlayer& p : players) {
      if (p.done) continue;
      drain_events(p);
      if (p.client->take_latest_snapshot()) p.snapshot_seen = p.player_id.has_value();
      if (p.disconnected) {
        *p.setup_error = "disconnected before the network went bad: " + *p.disconnected;
        p.done = true;
      } else if (!p.snapshot_seen && now >= sign_in_deadline) {
        *p.setup_error = p.player_id ? "no snapshot after Welcome" : "no Welcome";
        p.done = true;
      } else if (!p.snapshot_seen) {
        waiting = true;
      }
    }
    return !waiting;
  }, kSignInDeadline + kWaitSlack, kLookEvery);
  const Clock::time_point play_until = Clock::now() + play_before;
  (void)wait_until("the play before the network goes bad", [&] {
    for (RelayedPlayer& p : players) {
      if (p.done) continue;
      drain_events(p);
      (void)p.client->take_latest_snapshot();
    }
    return Clock::now() >= play_until;
  }, play_before + kWaitSlack, kLookEvery);
}

// The workers stop (and close their connections) first, the relays after them.
void stop_players(std::vector<RelayedPlayer>& players) {
  for (RelayedPlayer& p : players) p.client.reset();
}

template <class Run>
std::vector<std::string*> setup_errors_of(std::vector<Run>& runs) {
  std::vector<std::string*> errors;
  for (Run& run : runs) errors.push_back(&run.setup_error);
  return errors;
}

std::string way_text(const CutWay& cut) {
  if (!cut) return "cut both ways";
  return *cut == UdpRelay::Way::ToClient ? "cut to the client" : "cut to the server";
}

}  // namespace

std::string OutageRun::describe() const {
  std::string text = fmt::format("{} outage: ", seconds_text(outage));
  if (!setup_error.empty()) return text + "never played: " + setup_error;
  text += heal_to_snapshot ? "snapshot " + seconds_text(*heal_to_snapshot) + " after the heal" : "no snapshot after the heal";
  text += heal_to_chat ? ", chat " + seconds_text(*heal_to_chat) : ", no chat line back";
  if (disconnected) text += ", disconnected: " + *disconnected;
  text += fmt::format(", client quiet {} / server quiet {} before the heal, {} / {} datagrams dropped",
                      seconds_text(client_quiet_before_heal), seconds_text(server_quiet_before_heal), at_heal.to_server.dropped,
                      at_heal.to_client.dropped);
  return text;
}

std::vector<OutageRun> run_outages(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                   const std::vector<milliseconds>& outages, OutageOptions options) {
  std::vector<OutageRun> runs(outages.size());
  std::vector<RelayedPlayer> players = start_players(server, std::move(tickets), setup_errors_of(runs));
  // Where each player's outage stands.
  struct Outage {
    std::string chat_line;
    bool chat_sent = false;
    std::optional<Clock::time_point> healed_at;
    // The relay's counts at the last look before the heal was seen: a held server's return is
    // seen only once it runs again, when it may have sent already.
    UdpRelay::Counts before_heal;
  };
  std::vector<Outage> states(outages.size());
  for (std::size_t i = 0; i < outages.size(); ++i) {
    runs[i].outage = outages[i];
    states[i].chat_line = fmt::format("sent during outage {}", i);
  }
  enter_world(players, options.play_before);

  // The network goes, for everyone at once; it comes back for each after its outage. Or the
  // server holds still, and comes back for everyone at once.
  const Clock::time_point cut_at = Clock::now();
  std::optional<std::shared_future<Clock::time_point>> server_back;
  milliseconds longest{0};
  for (const OutageRun& run : runs) longest = std::max(longest, run.outage);
  if (options.kind == OutageKind::ServerHeldStill) {
    server_back = server.hold_still(longest);
  } else {
    for (RelayedPlayer& p : players)
      if (p.relay) p.relay->cut();
  }
  // The heal of a player; none yet while its outage lasts.
  auto heal_of = [&](RelayedPlayer& p, const OutageRun& run, Clock::time_point now) -> std::optional<Clock::time_point> {
    if (server_back) {
      if (server_back->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
      return server_back->get();
    }
    if (now < cut_at + run.outage) return std::nullopt;
    p.relay->heal();
    return now;
  };
  (void)wait_until("every player's answers after the heal", [&] {
    bool waiting = false;
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < players.size(); ++i) {
      RelayedPlayer& p = players[i];
      OutageRun& run = runs[i];
      Outage& o = states[i];
      if (p.done) continue;
      drain_events(p, [&](const ServerControlMessage& message) {
        auto* chat = std::get_if<ServerControlMessage::ChatMessage>(&message);
        if (chat && chat->text == o.chat_line && o.healed_at && !run.heal_to_chat) run.heal_to_chat = elapsed_ms(*o.healed_at, now);
      });
      if (p.disconnected && !run.disconnected) run.disconnected = p.disconnected;
      const bool snapshot = p.client->take_latest_snapshot().has_value();
      if (options.chat_during_outage && !o.chat_sent && now >= cut_at + run.outage / 2) {
        (void)p.client->send_control(protocol::ClientControlMessage::ChatSend{o.chat_line});
        o.chat_sent = true;
      }
      if (!o.healed_at) {
        // Read before the heal is looked for, so that they come before it.
        const UdpRelay::Counts counts = p.relay->counts();
        if (const std::optional<Clock::time_point> healed = heal_of(p, run, now)) {
          o.healed_at = *healed;
          run.at_heal = server_back ? o.before_heal : counts;
          if (run.at_heal.to_server.last_seen)
            run.client_quiet_before_heal = elapsed_ms(*run.at_heal.to_server.last_seen, *healed);
          if (run.at_heal.to_client.last_seen)
            run.server_quiet_before_heal = elapsed_ms(*run.at_heal.to_client.last_seen, *healed);
        } else {
          o.before_heal = counts;
        }
      }
      if (o.healed_at && snapshot && !run.heal_to_snapshot) run.heal_to_snapshot = elapsed_ms(*o.healed_at, now);
      const bool answered = run.heal_to_snapshot && (run.heal_to_chat || !options.chat_during_outage);
      if (answered || run.disconnected || (o.healed_at && now >= *o.healed_at + options.wait_after_heal)) {
        p.done = true;
      } else {
        waiting = true;
      }
    }
    return !waiting;
  }, longest + options.wait_after_heal + kWaitSlack, kLookEvery);
  stop_players(players);
  return runs;
}

std::string GiveUpRun::describe() const {
  std::string text = way_text(cut) + ": ";
  if (!setup_error.empty()) return text + "never played: " + setup_error;
  text += client_gave_up ? fmt::format("the client gave up after {} ({})", seconds_text(*client_gave_up), client_reason)
                         : "the client never gave up";
  text += server_gave_up ? ", the server after " + seconds_text(*server_gave_up) : ", the server never gave up";
  return text;
}

std::vector<GiveUpRun> run_lasting_cuts(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                        const std::vector<CutWay>& cuts, LastingCutOptions options) {
  std::vector<GiveUpRun> runs(cuts.size());
  for (std::size_t i = 0; i < cuts.size(); ++i) runs[i].cut = cuts[i];
  std::vector<RelayedPlayer> players = start_players(server, std::move(tickets), setup_errors_of(runs));
  enter_world(players, options.play_before);

  const Clock::time_point cut_at = Clock::now();
  for (std::size_t i = 0; i < players.size(); ++i) {
    if (!players[i].relay) continue;
    if (cuts[i]) {
      players[i].relay->cut(*cuts[i]);
    } else {
      players[i].relay->cut();
    }
  }
  // The players still in the world, as the server has them.
  auto in_world = [&] {
    std::vector<Uuid> ids;
    for (const RelayedPlayer& p : players)
      if (p.player_id) ids.push_back(*p.player_id);
    return server.call([ids](const server::simulation::WorldSimulation& sim) -> runtime::Task<std::vector<bool>> {
      auto world = co_await sim.inner().world.lock();
      std::vector<bool> there;
      for (const Uuid& id : ids) there.push_back(world->players.contains(id));
      co_return there;
    });
  };
  Clock::time_point asked_at{};
  (void)wait_until("both ends of every player giving up", [&] {
    const Clock::time_point now = Clock::now();
    std::optional<std::vector<bool>> there;
    if (now - asked_at >= kAskServerEvery) {
      there = in_world();
      asked_at = now;
    }
    bool waiting = false;
    std::size_t with_id = 0;
    for (std::size_t i = 0; i < players.size(); ++i) {
      RelayedPlayer& p = players[i];
      GiveUpRun& run = runs[i];
      const bool counted = p.player_id.has_value();
      const bool still_there = there && counted && (*there)[with_id];
      if (counted) ++with_id;
      if (p.done) continue;
      drain_events(p);
      (void)p.client->take_latest_snapshot();
      if (p.disconnected && !run.client_gave_up) {
        run.client_gave_up = elapsed_ms(cut_at, now);
        run.client_reason = *p.disconnected;
      }
      if (there && !still_there && !run.server_gave_up) run.server_gave_up = elapsed_ms(cut_at, now);
      if ((run.client_gave_up && run.server_gave_up) || now >= cut_at + options.wait_after_cut) {
        p.done = true;
      } else {
        waiting = true;
      }
    }
    return !waiting;
  }, options.wait_after_cut + kWaitSlack, kLookEvery);
  stop_players(players);
  return runs;
}

std::string LossyRun::describe() const {
  if (!setup_error.empty()) return "never played: " + setup_error;
  std::string text = fmt::format("{} snapshots, longest gap {}; {} of {} state requests answered ({} promptly), {} of {} "
                                 "chat lines back",
                                 snapshots, seconds_text(longest_snapshot_gap), answered, requests, answered_within,
                                 chat_back, chat_sent);
  if (disconnected) text += ", disconnected: " + *disconnected;
  return text;
}

std::vector<LossyRun> run_lossy_play(GameServerThread& server, std::vector<protocol::GameTicket> tickets,
                                     LossyOptions options) {
  std::vector<LossyRun> runs(tickets.size());
  std::vector<RelayedPlayer> players = start_players(server, std::move(tickets), setup_errors_of(runs));
  // Where each player's play stands.
  struct Play {
    std::uint64_t next_request_id = 1;
    // Request ids not answered yet, with when they went.
    std::vector<std::pair<std::uint64_t, Clock::time_point>> asked;
    std::vector<std::string> lines;  // chat lines sent, not back yet
    Clock::time_point last_snapshot{};
    Clock::time_point next_request{};
    Clock::time_point next_chat{};
  };
  std::vector<Play> plays(players.size());
  enter_world(players, options.play_before);

  const Clock::time_point loss_from = Clock::now();
  const Clock::time_point loss_until = loss_from + options.duration;
  for (std::size_t i = 0; i < players.size(); ++i) {
    plays[i].last_snapshot = loss_from;
    plays[i].next_request = plays[i].next_chat = loss_from;
    if (players[i].relay) players[i].relay->set_loss(options.loss_to_server, options.loss_to_client);
  }
  bool loss_over = false;
  (void)wait_until("every player's play under loss", [&] {
    const Clock::time_point now = Clock::now();
    if (!loss_over && now >= loss_until) {
      loss_over = true;
      for (RelayedPlayer& p : players)
        if (p.relay) p.relay->set_loss(0, 0);
    }
    bool waiting = false;
    for (std::size_t i = 0; i < players.size(); ++i) {
      RelayedPlayer& p = players[i];
      LossyRun& run = runs[i];
      Play& play = plays[i];
      if (p.done) continue;
      drain_events(p, [&](const ServerControlMessage& message) {
        if (auto* result = std::get_if<ServerControlMessage::ActionResult>(&message)) {
          auto it = std::find_if(play.asked.begin(), play.asked.end(),
                                 [&](const auto& a) { return a.first == result->request_id; });
          if (it == play.asked.end()) return;
          ++run.answered;
          if (now - it->second <= options.prompt_answer) ++run.answered_within;
          play.asked.erase(it);
        } else if (auto* chat = std::get_if<ServerControlMessage::ChatMessage>(&message)) {
          auto it = std::find(play.lines.begin(), play.lines.end(), chat->text);
          if (it == play.lines.end()) return;
          ++run.chat_back;
          play.lines.erase(it);
        }
      });
      if (p.disconnected && !run.disconnected) run.disconnected = p.disconnected;
      if (!loss_over) {
        if (p.client->take_latest_snapshot()) {
          ++run.snapshots;
          run.longest_snapshot_gap = std::max(run.longest_snapshot_gap, elapsed_ms(play.last_snapshot, now));
          play.last_snapshot = now;
        }
        if (now >= play.next_request) {
          const std::uint64_t id = play.next_request_id++;
          const protocol::ClientControlMessage request =
              protocol::ClientControlMessage::ActionRequest{id, protocol::GameAction::RequestPlayerState{}};
          if (p.client->send_control(request)) {
            play.asked.emplace_back(id, now);
            ++run.requests;
          }
          play.next_request = now + options.request_every;
        }
        if (now >= play.next_chat) {
          std::string line = fmt::format("under loss {}", run.chat_sent);
          if (p.client->send_control(protocol::ClientControlMessage::ChatSend{line})) {
            play.lines.push_back(std::move(line));
            ++run.chat_sent;
          }
          play.next_chat = now + options.chat_every;
        }
      } else {
        (void)p.client->take_latest_snapshot();
      }
      const bool all_back = play.asked.empty() && play.lines.empty();
      if (loss_over && (all_back || run.disconnected || now >= loss_until + options.wait_after)) {
        // The time from the last snapshot to the loss's end is a gap too.
        run.longest_snapshot_gap = std::max(run.longest_snapshot_gap, elapsed_ms(play.last_snapshot, loss_until));
        p.done = true;
      } else {
        waiting = true;
      }
    }
    return !waiting;
  }, options.duration + options.wait_after + kWaitSlack, kLookEvery);
  stop_players(players);
  return runs;
}

}  // namespace kestrove::test
