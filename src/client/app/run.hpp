#pragma once
// The client program's start-up around the application object: the ".env" file, the command
// line, the runtime settings, the event loop and its proxy, the application, and the exit
// status with its last lines on the console.
//
//   int main(int argc, char** argv) {
//     app::initialize_logging();
//     return app::exit_status(app::run(app::program_arguments(argc, argv)), stderr);
//   }

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/runtime_config/client_settings.hpp"
#include "core/error.hpp"

namespace kestrove::app {

inline constexpr std::string_view kUsage = "Usage: kestrove-client [--config PATH | -c PATH]";

// The console logger on standard output, coloured unless NO_COLOR is set to a non-empty value,
// at the level SPDLOG_LEVEL gives (default and fallback "info").
void initialize_logging();

// The arguments after the program name.
std::vector<std::string> program_arguments(int argc, char** argv);

// What the command line asks for.
struct SettingsPath {
  std::string path;
  bool named = false;  // given with --config, not the default file
  friend bool operator==(const SettingsPath&, const SettingsPath&) = default;
};
struct UsageRequested {
  friend bool operator==(const UsageRequested&, const UsageRequested&) = default;
};
using ClientArgs = std::variant<SettingsPath, UsageRequested>;

// "--config PATH", "-c PATH", "--config=PATH", "-c=PATH" (once), or "-h"/"--help". Errors:
// "client arguments must be valid UTF-8", "unknown client argument \"…\"; use --config PATH or
// -c PATH", "specify --config only once", "--config requires a file path", "config path must be
// valid UTF-8". Without an option the path is "client_settings.toml".
Result<ClientArgs> parse_client_settings_args(std::span<const std::string> arguments);

// ---- The ".env" file ---------------------------------------------------------------------------

// Whether a ".env" entry may set this variable: the KESTROVE_ settings and the log filter.
bool dotenv_name_allowed(std::string_view name);

// The NAME=VALUE entries of a ".env" text, in order; an error for a malformed line.
Result<std::vector<std::pair<std::string, std::string>>> parse_dotenv(std::string_view text);

struct DotenvOutcome {
  std::vector<std::string> set;      // names now set from the file
  std::vector<std::string> ignored;  // names the file may not set
};

// Reads `path` (the working directory's ".env") and sets the allowed names that are not set
// already. A missing, unreadable or malformed file sets nothing and is not reported (none).
// Which file was read and which names it set (never their values) are logged at info.
std::optional<DotenvOutcome> load_dotenv(const std::string& path);

// ---- The run ------------------------------------------------------------------------------------

// The runtime settings from the file the command line gave. A file named with --config that does
// not exist still gives the defaults, with the warning "could not find the client settings file
// named by --config; using defaults" naming it, so a mistyped path does not pass unnoticed.
Result<runtime_config::ClientRuntimeSettings> load_runtime_settings(const SettingsPath& settings);

// The whole client: ".env", command line, settings, event loop, application. Success or the
// error that ended the run.
Status run(std::span<const std::string> arguments);

// The last lines of a failed run: "Error: " and the message; with causes, a blank line,
// "Caused by:" and one line per cause, indented by four spaces and, when there are several,
// numbered from 0.
std::string error_report(const Error& error);

// 0 for success; otherwise writes error_report to `err` and gives 1.
int exit_status(const Status& result, std::FILE* err);

}  // namespace kestrove::app
