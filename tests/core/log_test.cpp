#include "core/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace kestrove {
namespace {

TEST(LogTest, FieldsFollowTheMessage) {
  EXPECT_EQ(log::format_event("plain", {}), "plain");
  EXPECT_EQ(log::format_event("saved", {{"path", "/tmp/a.toml"}, {"revision", 42}, {"ok", true}, {"ratio", 0.5}}),
            "saved path=/tmp/a.toml revision=42 ok=true ratio=0.5");
  // Values that could break the line or read as more fields are quoted.
  EXPECT_EQ(log::format_event("m", {{"error", "read settings from x: no"}, {"empty", ""}, {"nl", "a\nb=c"}}),
            "m error=\"read settings from x: no\" empty=\"\" nl=\"a\\nb=c\"");
  EXPECT_EQ(log::format_event("m", {{"bytes", std::string_view("\xff", 1)}}), "m bytes=\"\\x{ff}\"");
}

TEST(LogTest, EventsGoToTheTargetLogger) {
  const std::string target = "kestrove_online::log_test";
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  sink->set_pattern("%n|%l|%v");
  auto logger = std::make_shared<spdlog::logger>(target, sink);
  logger->set_level(spdlog::level::info);
  spdlog::drop(target);
  spdlog::register_logger(logger);

  log::debug(target, "hidden");
  log::warn(target, "shown", {{"error", "boom"}});
  EXPECT_FALSE(log::enabled(target, log::Level::Debug));
  EXPECT_TRUE(log::enabled(target, log::Level::Error));
  auto lines = sink->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1), target + "|warning|shown error=boom");
  spdlog::drop(target);

  // A target without a logger gets one on first use, sharing the default logger's sinks.
  log::info("kestrove_online::log_test_fresh", "created");
  EXPECT_NE(spdlog::get("kestrove_online::log_test_fresh"), nullptr);
  spdlog::drop("kestrove_online::log_test_fresh");
}

}  // namespace
}  // namespace kestrove
