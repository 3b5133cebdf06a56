#include "core/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "core/text.hpp"

namespace kestrove::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
  }
  return spdlog::level::info;
}

// The logger of a target, created on first use. spdlog's registry is thread-safe; when two
// threads create the same logger at once, the loser's registration throws and it takes the
// winner's logger instead. The registry looks loggers up by std::string, and every target is
// longer than the string's inline buffer: the name is spelled into a buffer kept per thread, so
// that a line below the level (a debug line in a steady frame or tick) allocates nothing.
std::shared_ptr<spdlog::logger> logger_for(std::string_view target) {
  thread_local std::string name;
  name.assign(target);
  if (auto existing = spdlog::get(name)) return existing;
  try {
    auto base = spdlog::default_logger();
    auto created = std::make_shared<spdlog::logger>(name, base->sinks().begin(), base->sinks().end());
    // Takes the level from the environment filter loaded into the registry, if it names one.
    spdlog::initialize_logger(created);
    return created;
  } catch (const std::exception&) {
    return spdlog::get(name);
  }
}

bool needs_quotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= 0x20 || c == 0x7F || c == '=' || c == '"' || c == '\\') return true;
  }
  return !text::is_valid_utf8(v);
}

}  // namespace

Field::Field(std::string_view k, double v) : key(k) {
  if (std::isfinite(v)) {
    value = fmt::format("{}", v);
  } else {
    value = std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  }
}

std::string format_event(std::string_view message, std::initializer_list<Field> fields) {
  std::string line(message);
  for (const Field& f : fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += needs_quotes(f.value) ? text::quote(f.value) : f.value;
  }
  return line;
}

void install_console_logger(ConsoleStream stream) {
  const char* no_color = std::getenv("NO_COLOR");
  const spdlog::color_mode colors =
      no_color != nullptr && *no_color != '\0' ? spdlog::color_mode::never : spdlog::color_mode::automatic;
  auto logger = stream == ConsoleStream::StandardOutput ? spdlog::stdout_color_mt("kestrove", colors)
                                                          : spdlog::stderr_color_mt("kestrove", colors);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(logger);
  // The pattern of the default logger, for the target loggers made from its sinks.
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%5l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

bool enabled(std::string_view target, Level level) {
  auto logger = logger_for(target);
  return logger && logger->should_log(to_spdlog(level));
}

void event(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields) {
  try {
    auto logger = logger_for(target);
    if (!logger || !logger->should_log(to_spdlog(level))) return;
    logger->log(to_spdlog(level), "{}", format_event(message, fields));
  } catch (const std::exception&) {
    // A log line that cannot be written is dropped; logging never ends the program.
  }
}

}  // namespace kestrove::log
