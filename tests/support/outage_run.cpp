#include "support/outage_run.hpp"

#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "net/network/quic_client.hpp"

namespace kestrove::test {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a player may take to sign in and see its first snapshot: far beyond a loaded machine.
constexpr milliseconds kSignInDeadline{60'000};
// How often the players' queues are looked at: short beside a tick (50 ms).
constexpr milliseconds kLookEvery{1};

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
  text += heal_to_chat ? ", chat " + seconds_text(*heal_to_chat) : ", chat line lost";
  if (disconnected) text += ", disconnected: " + *disconnected;
  text += fmt::format(", client quiet {} / server quiet {} before the heal, {} / {} datagrams dropped",
                      seconds_text(client_quiet_before_heal), seconds_text(server_quiet_before_heal), at_heal.to_server.dropped,
                      at_heal.to_client.dropped);
  return text;
}

std::vector<OutageRun> run_outages(const GameServerThread& server, std::vector<protocol::GameTicket> tickets,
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

  // Everyone in the world and seeing it.
  const Clock::time_point sign_in_deadline = Clock::now() + kSignInDeadline;
  for (bool waiting = true; waiting;) {
    waiting = false;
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
    std::this_thread::sleep_for(kLookEvery);
  }
  const Clock::time_point play_until = Clock::now() + options.play_before;
  while (Clock::now() < play_until) {
    for (OutagePlayer& p : players) {
      if (p.done) continue;
      drain_events(p, Clock::now());
      (void)p.client->take_latest_snapshot();
    }
    std::this_thread::sleep_for(kLookEvery);
  }

  // The network goes, for everyone at once; it comes back for each after its outage.
  const Clock::time_point cut_at = Clock::now();
  for (OutagePlayer& p : players)
    if (p.relay) p.relay->cut();
  for (bool waiting = true; waiting;) {
    waiting = false;
    const Clock::time_point now = Clock::now();
    for (OutagePlayer& p : players) {
      if (p.done) continue;
      drain_events(p, now);
      const bool snapshot = p.client->take_latest_snapshot().has_value();
      if (!p.chat_sent && now >= cut_at + p.run->outage / 2) {
        (void)p.client->send_control(protocol::ClientControlMessage::ChatSend{p.chat_line});
        p.chat_sent = true;
      }
      if (!p.healed_at && now >= cut_at + p.run->outage) {
        p.relay->heal();
        p.healed_at = now;
        p.run->at_heal = p.relay->counts();
        if (p.run->at_heal.to_server.last_seen)
          p.run->client_quiet_before_heal = elapsed_ms(*p.run->at_heal.to_server.last_seen, now);
        if (p.run->at_heal.to_client.last_seen)
          p.run->server_quiet_before_heal = elapsed_ms(*p.run->at_heal.to_client.last_seen, now);
      }
      if (p.healed_at && snapshot && !p.run->heal_to_snapshot) p.run->heal_to_snapshot = elapsed_ms(*p.healed_at, now);
      const bool answered = p.run->heal_to_snapshot && p.run->heal_to_chat;
      if (answered || p.run->disconnected || (p.healed_at && now >= *p.healed_at + options.wait_after_heal)) {
        p.done = true;
      } else {
        waiting = true;
      }
    }
    std::this_thread::sleep_for(kLookEvery);
  }
  // The workers stop (and close their connections) here, the relays after them.
  for (OutagePlayer& p : players) p.client.reset();
  return runs;
}

}  // namespace kestrove::test
