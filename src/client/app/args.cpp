// The client's command line: one optional settings file path.

#include "client/app/run.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "core/text.hpp"

namespace kestrove::app {

Result<ClientArgs> parse_client_settings_args(std::span<const std::string> arguments) {
  std::optional<std::string> path;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (!text::is_valid_utf8(argument)) return fail("client arguments must be valid UTF-8");
    // The usage wins over everything parsed so far and everything after it.
    if (argument == "-h" || argument == "--help") return ClientArgs{UsageRequested{}};

    std::optional<std::string_view> inline_value;
    const std::string_view a = argument;
    if (a.starts_with("--config=")) {
      inline_value = a.substr(std::string_view("--config=").size());
    } else if (a.starts_with("-c=")) {
      inline_value = a.substr(std::string_view("-c=").size());
    } else if (a != "--config" && a != "-c") {
      return failf("unknown client argument {}; use --config PATH or -c PATH", text::quote(a));
    }
    // A repeat is found before its value is looked at.
    if (path) return fail("specify --config only once");
    if (inline_value) {
      if (inline_value->empty()) return fail("--config requires a file path");
      path = std::string(*inline_value);
      continue;
    }
    if (i + 1 >= arguments.size()) return fail("--config requires a file path");
    const std::string& value = arguments[++i];
    if (!text::is_valid_utf8(value)) return fail("config path must be valid UTF-8");
    // Taken verbatim, even when empty or when it looks like an option.
    path = value;
  }
  if (path) return ClientArgs{SettingsPath{std::move(*path), true}};
  return ClientArgs{SettingsPath{std::string(runtime_config::kClientSettingsFile), false}};
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
  return out;
}

}  // namespace kestrove::app
