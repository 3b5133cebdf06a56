// Zone chat over real QUIC: the per-connection bucket (five at once, then one a second, nothing
// spent before Hello), texts that are refused, the order every session sees, and the notice of a
// session that fell more than the channel's 256 lines behind.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/session_fixture.hpp"
#include "server/session_messages.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ChatChannel;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using simulation::WorldSimulation;
using test::SessionFixture;

constexpr const char* kSkip = "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
constexpr const char* kTooFast = "You are sending messages too quickly.";

ServerControlMessage::ChatMessage system_line(std::string text) {
  return {ChatChannel::System, std::nullopt, "", std::move(text)};
}

// The next chat line the bot is sent, skipping every other message.
runtime::Task<std::optional<ServerControlMessage::ChatMessage>> next_line(BotConnection& bot) {
  co_return co_await bot.expect<ServerControlMessage::ChatMessage>();
}

runtime::Task<bool> say(BotConnection& bot, const std::string& text) {
  const ClientControlMessage chat = ClientControlMessage::ChatSend{text};
  Status sent = co_await bot.send(chat);
  if (!sent) ADD_FAILURE() << sent.error().chain();
  co_return sent.has_value();
}

TEST(Chat, FiveLinesPassAtOnceThenOneASecondAndLinesBeforeHelloCostNothing) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << kSkip;
  auto speaker_ticket = f.add_ticket(f.add_account("speaker"));
  auto listener_ticket = f.add_ticket(f.add_account("listener"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto listener = co_await test::signed_in_bot(endpoint, server, listener_ticket, nullptr);
    CO_ASSERT_TRUE(listener != nullptr);
    auto connected = co_await BotConnection::connect(endpoint, server);
    CO_ASSERT_OK(connected);
    BotConnection& speaker = **connected;

    // Six lines before Hello: each refused, none of them taken from the bucket.
    for (int i = 0; i < 6; ++i) CO_ASSERT_TRUE(co_await say(speaker, "too early"));
    for (int i = 0; i < 6; ++i) {
      auto line = co_await next_line(speaker);
      CO_ASSERT_TRUE(line.has_value());
      EXPECT_EQ(*line, system_line("Send Hello before chatting."));
    }
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, speaker_ticket};
    Status sent = co_await speaker.send(hello);
    CO_ASSERT_OK(sent);
    auto welcome = co_await speaker.expect<ServerControlMessage::Welcome>();
    CO_ASSERT_TRUE(welcome.has_value());

    // Six at once: five come back to everyone as the speaker's zone lines, the sixth is refused to
    // the speaker alone.
    for (int i = 1; i <= 6; ++i) CO_ASSERT_TRUE(co_await say(speaker, "line " + std::to_string(i)));
    std::vector<std::string> own;
    int refusals = 0;
    for (int i = 0; i < 6; ++i) {
      auto line = co_await next_line(speaker);
      CO_ASSERT_TRUE(line.has_value());
      if (line->channel == ChatChannel::System) {
        EXPECT_EQ(*line, system_line(kTooFast));
        ++refusals;
      } else {
        EXPECT_EQ(line->sender_id, welcome->player_id);
        EXPECT_EQ(line->sender_name, welcome->display_name);
        own.push_back(line->text);
      }
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(own, (std::vector<std::string>{"line 1", "line 2", "line 3", "line 4", "line 5"}));
    for (int i = 1; i <= 5; ++i) {
      auto heard = co_await next_line(*listener);
      CO_ASSERT_TRUE(heard.has_value());
      EXPECT_EQ(heard->channel, ChatChannel::Zone);
      EXPECT_EQ(heard->text, "line " + std::to_string(i));
    }

    // A second later the bucket holds one line again, and only one.
    co_await runtime::sleep_for(1050ms);
    CO_ASSERT_TRUE(co_await say(speaker, "line 7"));
    CO_ASSERT_TRUE(co_await say(speaker, "line 8"));
    std::vector<ServerControlMessage::ChatMessage> later;
    for (int i = 0; i < 2; ++i) {
      auto line = co_await next_line(speaker);
      CO_ASSERT_TRUE(line.has_value());
      later.push_back(*line);
    }
    EXPECT_EQ(std::count(later.begin(), later.end(), system_line(kTooFast)), 1);
    EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](const auto& l) { return l.text == "line 7"; }));
    auto heard = co_await next_line(*listener);
    CO_ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(heard->text, "line 7");
  });
}

// Accepted lines come back with the tick's relay while a refusal is decided at once; the speaker
// still reads its own lines and the refusals among them in the order it sent them.
TEST(Chat, TheSpeakerReadsItsLinesAndTheRefusalsAmongThemInTheOrderSent) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << kSkip;
  constexpr const char* kBadLength = "Chat messages must be 1 to 200 characters.";
  // What line i brings back: the speaker's own zone line, a refusal, or either (a bucket that
  // refilled while a slow server worked through the burst lets a line through).
  enum class Outcome { Passes, Refused, Either };
  struct Sent {
    std::string text;
    Outcome outcome;
    const char* refusal = kTooFast;
  };
  struct Case {
    const char* name;
    std::vector<Sent> lines;
  };
  std::vector<Sent> burst;
  for (int i = 1; i <= 8; ++i) burst.push_back({"line " + std::to_string(i), i <= 5 ? Outcome::Passes : Outcome::Either});
  const Case cases[] = {
      {"a burst of eight", burst},
      {"a blank text between lines",
       {{"one", Outcome::Passes}, {"   ", Outcome::Refused, kBadLength}, {"two", Outcome::Passes}, {"three", Outcome::Passes}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ticket = f.add_ticket(f.add_account("speaker" + std::to_string(n++)));
    const quic::SocketAddress server = f.server().address();
    f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
      ServerControlMessage::Welcome welcome;
      auto speaker = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
      CO_ASSERT_TRUE(speaker != nullptr);
      for (const Sent& line : c.lines) CO_ASSERT_TRUE(co_await say(*speaker, line.text));
      std::size_t refused = 0;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const Sent& sent = c.lines[i];
        auto line = co_await next_line(*speaker);
        if (!line) ADD_FAILURE() << "no answer " << i;
        CO_ASSERT_TRUE(line.has_value());
        const bool own = line->channel == ChatChannel::Zone && line->sender_id == welcome.player_id;
        const bool refusal = *line == system_line(sent.refusal);
        refused += refusal;
        switch (sent.outcome) {
          case Outcome::Passes:
            EXPECT_TRUE(own && line->text == sent.text) << "answer " << i << " is \"" << line->text << "\"";
            break;
          case Outcome::Refused:
            EXPECT_TRUE(refusal) << "answer " << i << " is \"" << line->text << "\"";
            break;
          case Outcome::Either:
            EXPECT_TRUE((own && line->text == sent.text) || refusal) << "answer " << i << " is \"" << line->text << "\"";
            break;
        }
      }
      EXPECT_GE(refused, 1u);
    });
  }
}

TEST(Chat, EverySessionSeesOneOrderBadTextsAreRefusedAndALaggingSessionIsToldWhatItMissed) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << kSkip;
  auto a_ticket = f.add_ticket(f.add_account("anna"));
  auto b_ticket = f.add_ticket(f.add_account("bert"));
  auto c_ticket = f.add_ticket(f.add_account("cleo"));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome wa, wb, wc;
    auto a = co_await test::signed_in_bot(endpoint, server, a_ticket, &wa);
    CO_ASSERT_TRUE(a != nullptr);
    auto b = co_await test::signed_in_bot(endpoint, server, b_ticket, &wb);
    CO_ASSERT_TRUE(b != nullptr);
    auto c = co_await test::signed_in_bot(endpoint, server, c_ticket, &wc);
    CO_ASSERT_TRUE(c != nullptr);

    // Anna speaks after hearing Bert: she sees her own line, under her own id, after his.
    CO_ASSERT_TRUE(co_await say(*b, "first"));
    auto heard = co_await next_line(*a);
    CO_ASSERT_TRUE(heard.has_value());
    EXPECT_EQ(*heard, (ServerControlMessage::ChatMessage{ChatChannel::Zone, wb.player_id, wb.display_name, "first"}));
    CO_ASSERT_TRUE(co_await say(*a, "second"));
    auto own = co_await next_line(*a);
    CO_ASSERT_TRUE(own.has_value());
    EXPECT_EQ(*own, (ServerControlMessage::ChatMessage{ChatChannel::Zone, wa.player_id, wa.display_name, "second"}));
    for (const char* text : {"first", "second"}) {
      auto line = co_await next_line(*b);
      CO_ASSERT_TRUE(line.has_value());
      EXPECT_EQ(line->text, text);
    }

    // Cleo's texts that sanitize to nothing or to more than 200 characters are refused to her
    // alone; exactly 200 after sanitizing passes, and it is the next line everyone else hears.
    const std::string bad[] = {"", " \t\n ", "\x01\x02\x1b", std::string(201, 'a')};
    for (const std::string& text : bad) CO_ASSERT_TRUE(co_await say(*c, text));
    const std::string longest = std::string(100, 'b') + " " + std::string(99, 'c');
    CO_ASSERT_TRUE(co_await say(*c, "  " + std::string(100, 'b') + " \t " + std::string(99, 'c') + "  "));
    std::size_t refused = 0;
    while (refused < std::size(bad)) {
      auto line = co_await next_line(*c);
      CO_ASSERT_TRUE(line.has_value());
      // Cleo hears Anna's and Bert's lines too; only the answers to hers count here.
      if (line->channel == ChatChannel::Zone && line->sender_id != wc.player_id) continue;
      EXPECT_EQ(*line, system_line("Chat messages must be 1 to 200 characters.")) << refused;
      ++refused;
    }
    auto passed = co_await next_line(*b);
    CO_ASSERT_TRUE(passed.has_value());
    EXPECT_EQ(*passed, (ServerControlMessage::ChatMessage{ChatChannel::Zone, wc.player_id, wc.display_name, longest}));
  });
}

TEST(Chat, ASessionMoreThanTheChannelBehindIsToldHowManyLinesItMissedThenGetsTheRest) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << kSkip;
  auto ticket = f.add_ticket(f.add_account("reader"));
  const quic::SocketAddress server = f.server().address();
  constexpr int kLines = 300;  // 44 more than the channel holds
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto reader = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(reader != nullptr);
    // All lines enter the channel in one go on the server's thread, before any session reads.
    f.server().call([](const WorldSimulation& sim) -> runtime::Task<void> {
      for (int i = 0; i < kLines; ++i) {
        sim.relay_chat(simulation::ChatBroadcast{random_uuid_v4(), "someone", std::to_string(i)});
      }
      co_return;
    });
    auto notice = co_await next_line(*reader);
    CO_ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, system_line("44 chat messages were missed."));
    for (int i = 44; i < kLines; ++i) {
      auto line = co_await next_line(*reader);
      CO_ASSERT_TRUE(line.has_value());
      EXPECT_EQ(line->text, std::to_string(i));
      if (line->text != std::to_string(i)) co_return;
    }
  });
  EXPECT_TRUE(f.wait_log("warning client fell behind on zone chat peer=127."));
  const auto lagged = f.logs().starting("warning client fell behind on zone chat");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_NE(lagged[0].find("skipped=44"), std::string::npos) << lagged[0];
}

}  // namespace
}  // namespace kestrove::server
