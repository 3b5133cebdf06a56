/*
 * Runs the client from its arguments to its exit code. Settings are loaded first, then the event
 * loop is created, and the services built on it are moved into the application, which the loop
 * drives through a handler. An error from start-up, the loop or the application comes back as a
 * Status, which exit_status prints through error_report and turns into 0 or 1.
 */
#include "client/app/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "client/app/adapters.hpp"
#include "client/app/app.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "config/runtime_config/runtime_config.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

// The ".env" file start-up reads, in the working directory only.
constexpr const char* kDotenvFile = ".env";

}  // namespace

void initialize_logging() { log::install_console_logger(log::ConsoleStream::StandardOutput); }

Result<runtime_config::ClientRuntimeSettings> load_runtime_settings(const SettingsPath& settings) {
  // The loader takes a missing file for the defaults, as it must for the default file; a file
  // the player named is expected to be there.
  if (settings.named && ::access(settings.path.c_str(), F_OK) != 0 && errno == ENOENT) {
    // Only ENOENT warns here. Any other access failure, such as a denied directory, goes on to the
    // loader without this message.
    log::warn(kLogTarget, "could not find the client settings file named by --config; using defaults",
              {{"path", runtime_config::display_path(settings.path)}});
  }
  return runtime_config::ClientRuntimeSettings::load_from_path(settings.path);
}

Status run(std::span<const std::string> arguments) {
  (void)load_dotenv(kDotenvFile);
  const ClientArgs args = KS_TRY(parse_client_settings_args(arguments));
  if (std::holds_alternative<UsageRequested>(args)) {
    // The precision bounds the output by the view's length, so kUsage needs no terminating null.
    std::printf("%.*s\n", static_cast<int>(kUsage.size()), kUsage.data());
    std::fflush(stdout);
    return ok();
  }
  runtime_config::ClientRuntimeSettings runtime = KS_TRY(load_runtime_settings(std::get<SettingsPath>(args)));

  // Before any other thread exists: the termination signals are blocked from here on.
  window::EventLoopOptions loop_options;
  loop_options.close_on_termination_signals = true;
  // Declared before the services and the application, so it outlives both; the platform is built
  // on a reference to it.
  std::unique_ptr<window::EventLoop> loop =
      KS_TRY_CTX("create the window event loop", window::EventLoop::create(loop_options));
  auto proxy = std::make_shared<const LoopEventProxy>(loop->waker());

  AppServices services;
  services.platform = make_platform(*loop);
  services.clock = make_steady_clock();
  services.event_proxy = proxy;
  services.auth_flows = make_thread_auth_flow_runner();
  services.connector = make_quic_connector();
  services.music = make_music_player();
  services.display = make_display_modes();
  auto app = std::make_unique<KestroveApp>(std::move(runtime), std::move(services));

  AppLoopHandler handler(*app, proxy);
  Status ran = loop->run(handler);
  if (!ran) {
    app.reset();
    return fail(std::move(ran.error()).context("run the Kestrove app"));
  }
  // The error is moved out before the reset, because the application that holds it is destroyed on
  // the next line.
  std::optional<Error> exit_error = app->take_exit_error();
  app.reset();
  if (exit_error) return fail(std::move(*exit_error));
  return ok();
}

std::string error_report(const Error& error) {
  const std::vector<std::string> phrases = error.phrases();
  std::string out = "Error: " + (phrases.empty() ? std::string("unknown error") : phrases.front());
  if (phrases.size() <= 1) return out;
  out += "\n\nCaused by:";
  // With phrases A, B, C the causes read "0: B" and "1: C"; with just A and B, the single cause B
  // gets no number.
  const bool numbered = phrases.size() > 2;
  for (std::size_t i = 1; i < phrases.size(); ++i) {
    out += "\n    ";
    if (numbered) out += std::to_string(i - 1) + ": ";
    out += phrases[i];
  }
  return out;
}

int exit_status(const Status& result, std::FILE* err) {
  if (result) return 0;
  const std::string report = error_report(result.error());
  std::fprintf(err, "%s\n", report.c_str());
  std::fflush(err);
  return 1;
}

}  // namespace kestrove::app
