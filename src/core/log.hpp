#pragma once
// Structured log events: a level, a target (the module path, such as
// `kestrove_online::settings`), a message and named fields. Each target has its own logger,
// created on first use with the sinks of the default logger, so the program entry's console
// format and the filter read from the environment apply to every target.
//
//   log::warn("kestrove_online::settings", "could not load Kestrove settings; using defaults",
//             {{"path", path}, {"error", err.display()}});
//
// prints the message followed by the fields as ` key=value`. A value that is empty or holds
// white space, `=`, quotes, backslashes or control characters is written in the quoted form
// (text::quote), so no value can break a line or forge a field.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrove::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

struct Field {
  std::string_view key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Field(std::string_view k, I v) : key(k), value(std::to_string(v)) {}
  Field(std::string_view k, double v);
};

enum class ConsoleStream : std::uint8_t { StandardError, StandardOutput };

// The program entry's logging: events go to standard error (the server) or standard output (the
// client) as
//   2024-05-01T12:00:00.123Z  INFO kestrove_online::server: message key=value
// at level info unless SPDLOG_LEVEL says otherwise ("debug", "info,kestrove_online::server=debug").
// The level is coloured on a terminal unless NO_COLOR is set to a non-empty value. Call once,
// before anything logs.
void install_console_logger(ConsoleStream stream = ConsoleStream::StandardError);

// Whether an event of this level in this target would be printed.
bool enabled(std::string_view target, Level level);

// Logs one event. Never throws; a logger that cannot be created drops the event.
void event(std::string_view target, Level level, std::string_view message, std::initializer_list<Field> fields = {});

// The line body an event prints: the message, then ` key=value` per field.
std::string format_event(std::string_view message, std::initializer_list<Field> fields);

inline void trace(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(target, Level::Trace, message, fields);
}
inline void debug(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(target, Level::Debug, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(target, Level::Info, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(target, Level::Warn, message, fields);
}
inline void error(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) {
  event(target, Level::Error, message, fields);
}

}  // namespace kestrove::log
