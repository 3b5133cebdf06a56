#include "support/outage_run.hpp"

#include <algorithm>
#include <future>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "net/network/quic_client.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a player may take to sign in and see its first snapshot: far beyond a loaded machine.
constexpr milliseconds kSignInDeadline{60'000};
// How often the players' queues are looked at: short beside a tick (50 ms).
constexpr milliseconds kLookEvery{1};
// Beyond the players' own deadlines, which end each wait: only against a fault of the run itself.
constexpr milliseconds kWaitSlack{10'000};

milliseconds elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<milliseconds>(to - from);
}

std::string seconds_text(milliseconds ms) { return fmt::format("{:.2f} s", static_cast<double>(ms.count()) / 1000.0); }

// One player and where its outage stands.
struct OutagePlayer {
  OutageRun* run = nullptr;
  std::unique_ptr<UdpRelay> relay;
  std::optional<network::QuicClient> client;
  std::string chat_line;
  bool welcomed = false;
  bool snapshot_seen = false;
  bool chat_sent = false;
  std::optional<Clock::time_point> healed_at;
  // The relay's counts at the last look before the heal was seen: a held server's return is seen
  // only once it runs again, when it may have sent already.
  UdpRelay::Counts before_heal;
  bool done = false;
};

// Takes what the player's worker posted: Welcome, the echo of its chat line, the end.
void drain_events(OutagePlayer& p, Clock::time_point now) {
  while (auto event = p.client->try_recv()) {
    if (auto* gone = std::get_if<network::NetworkEvent::Disconnected>(&*event)) {
      if (!p.run->disconnected) p.run->disconnected = gone->error;
      continue;
    }
    auto* message = std::get_if<network::NetworkEvent::Message>(&*event);
    if (!message) continue;
    if (std::holds_alternative<protocol::ServerControlMessage::Welcome>(message->message)) p.welcomed = true;
    auto* chat = std::get_if<protocol::ServerControlMessage::ChatMessage>(&message->message);
    if (chat && chat->text == p.chat_line && p.healed_at && !p.run->heal_to_chat)
      p.run->heal_to_chat = elapsed_ms(*p.healed_at, now);
  }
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
  std::vector<OutagePlayer> players(outages.size());
  for (std::size_t i = 0; i < outages.size(); ++i) {
    OutagePlayer& p = players[i];
    p.run = &runs[i];
    p.run->outage = outages[i];
    p.chat_line = fmt::format("sent during outage {}", i);
    auto relay = UdpRelay::start(server.address());
    if (!relay) {
      p.run->setup_error = relay.error().chain();
      p.done = true;
      continue;
    }
    p.relay = std::move(*relay);
    runtime_config::ClientRuntimeSettings settings = server.client_settings();
    settings.server_addr = p.relay->address().to_string();
    auto client = network::QuicClient::from_settings(settings, std::move(tickets[i]));
    if (!client) {
      p.run->setup_error = client.error().chain();
      p.done = true;
      continue;
    }
    p.client.emplace(std::move(*client));
  }

  // Everyone in the world and seeing it. Each player's own deadline ends its wait, so the whole
  // wait ends by the last of them.
  const Clock::time_point sign_in_deadline = Clock::now() + kSignInDeadline;
  (void)wait_until("every player in the world", [&] {
    bool waiting = false;
    const Clock::time_point now = Clock::now();
    for (OutagePlayer& p : players) {
      if (p.done) continue;
      drain_events(p, now);
      if (p.client->take_latest_snapshot()) p.snapshot_seen = p.welcomed;
      if (p.run->disconnected) {
        p.run->setup_error = "disconnected before the outage: " + *p.run->disconnected;
        p.done = true;
      } else if (!p.snapshot_seen && now >= sign_in_deadline) {
        p.run->setup_error = p.welcomed ? "no snapshot after Welcome" : "no Welcome";
        p.done = true;
      } else if (!p.snapshot_seen) {
        waiting = true;
      }
    }
    return !waiting;
  }, kSignInDeadline + kWaitSlack, kLookEvery);
  const Clock::time_point play_until = Clock::now() + options.play_before;
  (void)wait_until("the play before the outage", [&] {
    for (OutagePlayer& p : players) {
      if (p.done) continue;
      drain_events(p, Clock::now());
      (void)p.client->take_latest_snapshot();
    }
    return Clock::now() >= play_until;
  }, options.play_before + kWaitSlack, kLookEvery);

  // The network goes, for everyone at once; it comes back for each after its outage. Or the
  // server holds still, and comes back for everyone at once.
  const Clock::time_point cut_at = Clock::now();
  std::optional<std::shared_future<Clock::time_point>> server_back;
  milliseconds longest{0};
  for (OutagePlayer& p : players) longest = std::max(longest, p.run->outage);
  if (options.kind == OutageKind::ServerHeldStill) {
    server_back = server.hold_still(longest);
  } else {
    for (OutagePlayer& p : players)
      if (p.relay) p.relay->cut();
  }
  // The heal of a player; none yet while its outage lasts.
  auto heal_of = [&](OutagePlayer& p, Clock::time_point now) -> std::optional<Clock::time_point> {
    if (server_back) {
      if (server_back->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
      return server_back->get();
    }
    if (now < cut_at + p.run->outage) return std::nullopt;
    p.relay->heal();
    return now;
  };
  (void)wait_until("every player's answers after the heal", [&] {
    bool waiting = false;
    const Clock::time_point now = Clock::now();
    for (OutagePlayer& p : players) {
      if (p.done) continue;
      drain_events(p, now);
      const bool snapshot = p.client->take_latest_snapshot().has_value();
      if (options.chat_during_outage && !p.chat_sent && now >= cut_at + p.run->outage / 2) {
        (void)p.client->send_control(protocol::ClientControlMessage::ChatSend{p.chat_line});
        p.chat_sent = true;
      }
      if (!p.healed_at) {
        // Read before the heal is looked for, so that they come before it.
        const UdpRelay::Counts counts = p.relay->counts();
        if (const std::optional<Clock::time_point> healed = heal_of(p, now)) {
          p.healed_at = *healed;
          p.run->at_heal = server_back ? p.before_heal : counts;
          if (p.run->at_heal.to_server.last_seen)
            p.run->client_quiet_before_heal = elapsed_ms(*p.run->at_heal.to_server.last_seen, *healed);
          if (p.run->at_heal.to_client.last_seen)
            p.run->server_quiet_before_heal = elapsed_ms(*p.run->at_heal.to_client.last_seen, *healed);
        } else {
          p.before_heal = counts;
        }
      }
      if (p.healed_at && snapshot && !p.run->heal_to_snapshot) p.run->heal_to_snapshot = elapsed_ms(*p.healed_at, now);
      const bool answered = p.run->heal_to_snapshot && (p.run->heal_to_chat || !options.chat_during_outage);
      if (answered || p.run->disconnected || (p.healed_at && now >= *p.healed_at + options.wait_after_heal)) {
        p.done = true;
      } else {
        waiting = true;
      }
    }
    return !waiting;
  }, longest + options.wait_after_heal + kWaitSlack, kLookEvery);
  // The workers stop (and close their connections) here, the relays after them.
  for (OutagePlayer& p : players) p.client.reset();
  return runs;
}

}  // namespace kestrove::test
