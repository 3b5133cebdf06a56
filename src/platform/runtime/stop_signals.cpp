// SIGINT and SIGTERM as a stop request on the runtime: a signal handler over a self-pipe.

#include "platform/runtime/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace kestrove::runtime {

namespace {

// What the handler reads. A signal handler can reach nothing but process-wide state: this is the
// one place of the runtime that keeps any, and only while a StopSignals is installed.
std::atomic<int> g_write_fd{-1};
std::atomic<int> g_first_signal{0};
struct sigaction g_previous_int{};
struct sigaction g_previous_term{};

void on_stop_signal(int sig) {
  int expected = 0;
  if (!g_first_signal.compare_exchange_strong(expected, sig)) {
    // A second request while the first stop runs: the operator wants out now.
    ::_exit(128 + sig);
  }
  const int saved_errno = errno;
  const char byte = 1;
  const int fd = g_write_fd.load();
  if (fd >= 0) (void)!::write(fd, &byte, 1);
  errno = saved_errno;
}

Error system_error(std::string_view what) {
  return Error(std::generic_category().message(errno)).context(std::string(what));
}

}  // namespace

Result<std::unique_ptr<StopSignals>> StopSignals::install(Runtime& rt) {
  if (g_write_fd.load() >= 0) return fail("a stop-signal handler is already installed");
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return fail(system_error("create the stop-signal pipe"));
  g_first_signal.store(0);
  g_write_fd.store(fds[1]);
  struct sigaction action{};
  action.sa_handler = &on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume: the rest of the program never sees the signal.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, &g_previous_int) != 0 || ::sigaction(SIGTERM, &action, &g_previous_term) != 0) {
    Error e = system_error("install the stop-signal handlers");
    ::sigaction(SIGINT, &g_previous_int, nullptr);
    g_write_fd.store(-1);
    ::close(fds[0]);
    ::close(fds[1]);
    return fail(std::move(e));
  }
  return std::unique_ptr<StopSignals>(new StopSignals(fds[0], fds[1], rt));
}

StopSignals::StopSignals(int read_fd, int write_fd, Runtime& rt)
    : read_fd_(read_fd), write_fd_(write_fd), pipe_(std::make_unique<FdReadiness>(rt, read_fd)) {}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &g_previous_int, nullptr);
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  g_write_fd.store(-1);
  pipe_.reset();
  ::close(read_fd_);
  ::close(write_fd_);
}

int StopSignals::received() const noexcept { return g_first_signal.load(); }

std::optional<int> StopSignals::Requested::try_take() {
  const int sig = s_->received();
  if (sig == 0) return std::nullopt;
  char drained[16];
  while (::read(s_->read_fd_, drained, sizeof drained) > 0) {
  }
  return sig;
}

bool StopSignals::Requested::subscribe(detail::WaitNode& n) {
  if (s_->received() != 0) return false;
  return readable_.subscribe(n);
}

}  // namespace kestrove::runtime
