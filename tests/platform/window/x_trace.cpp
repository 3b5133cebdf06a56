#include "platform/window/x_trace.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace kestrove::test {

namespace {

// Display numbers tried for the proxy: far above those Xvfb's -displayfd hands out first.
constexpr int kFirstProxyDisplay = 600;
constexpr int kProxyDisplaysTried = 200;

std::string mark_name(int n) { return "KESTROVE_TRACE_MARK_" + std::to_string(n); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The lines of the trace.
std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  return lines;
}

// A trace line starts with the connection's number, then "<" for what the client sent or ">" for
// what the server sent: "000:<:0012: 16: Request(16): InternAtom ...".
std::string_view connection_of(std::string_view line) { return line.substr(0, line.find(':')); }
bool from_server(std::string_view line) { return line.find(":>:") != std::string_view::npos; }

struct Stretch {
  std::string connection;
  std::size_t begin = 0;  // after the reply to the first mark
  std::size_t end = 0;    // at the request of the second
};

std::optional<Stretch> stretch(const std::vector<std::string>& lines, int from, int to) {
  const std::string first = "'" + mark_name(from) + "'";
  const std::string second = "'" + mark_name(to) + "'";
  Stretch s;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    if (!from_server(lines[i]) && lines[i].find("InternAtom") != std::string::npos &&
        lines[i].find(first) != std::string::npos) {
      s.connection = std::string(connection_of(lines[i]));
      break;
    }
  }
  if (i == lines.size()) return std::nullopt;
  // Its reply is the next reply on that connection.
  for (++i; i < lines.size(); ++i) {
    if (connection_of(lines[i]) == s.connection && from_server(lines[i]) &&
        lines[i].find("Reply to InternAtom") != std::string::npos) {
      break;
    }
  }
  s.begin = i + 1;
  for (i = s.begin; i < lines.size(); ++i) {
    if (connection_of(lines[i]) == s.connection && !from_server(lines[i]) &&
        lines[i].find(second) != std::string::npos) {
      s.end = i;
      return s;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<XTrace> XTrace::start(const std::string& display) {
  XTrace trace;
  trace.files_ = std::make_unique<TempDir>();
  const std::string out = trace.files_->path("trace.txt");
  for (int n = kFirstProxyDisplay; n < kFirstProxyDisplay + kProxyDisplaysTried; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    if (exists(socket) || exists("/tmp/.X" + std::to_string(n) + "-lock")) continue;
    const std::string proxy = ":" + std::to_string(n);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const process::DefaultSignalsSpawn signals;
    const char* argv[] = {"xtrace", "-n", "-k", "-d", display.c_str(), "-D", proxy.c_str(), "-o", out.c_str(), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "xtrace", &actions, signals.get(), const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    // xtrace leaves its socket behind when it is ended: this one is the trace's to remove.
    trace.socket_ = socket;
    // Ready once a connection through it reaches the X server: its socket is there a moment before
    // it listens, and on a busy machine a window opened then found nobody ("x11 not available").
    // A display taken meanwhile ends it.
    bool ended = false;
    const bool listening = static_cast<bool>(wait_until("xtrace passing connections on " + proxy, [&] {
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (ended) return true;
      if (!exists(socket)) return false;
      Display* probe = XOpenDisplay(proxy.c_str());
      if (probe == nullptr) return false;
      XCloseDisplay(probe);
      return true;
    }));
    if (listening && !ended) {
      trace.pid_ = pid;
      trace.proxy_ = proxy;
      return trace;
    }
    // One that ended by itself may have found the number taken, and the socket another's.
    if (!ended) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      ::unlink(socket.c_str());
    }
    trace.socket_.clear();
  }
  return std::nullopt;
}

bool XTrace::installed() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    if (!folder.empty() && ::access((folder + "/xtrace").c_str(), X_OK) == 0) return true;
  }
  return false;
}

XTrace::XTrace(XTrace&& other) noexcept
    : pid_(other.pid_),
      proxy_(std::move(other.proxy_)),
      socket_(std::move(other.socket_)),
      files_(std::move(other.files_)) {
  other.pid_ = -1;
  other.socket_.clear();
}

XTrace::~XTrace() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!socket_.empty()) ::unlink(socket_.c_str());
}

bool XTrace::mark(std::uint32_t window_id, int n) {
  SDL_Window* w = SDL_GetWindowFromID(window_id);
  if (w == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  (void)XInternAtom(info.info.x11.display, mark_name(n).c_str(), False);
  return true;
}

std::optional<int> XTrace::replies_between(int from, int to) const {
  const std::vector<std::string> lines = lines_of(files_->path("trace.txt"));
  const std::optional<Stretch> s = stretch(lines, from, to);
  if (!s) return std::nullopt;
  int replies = 0;
  for (std::size_t i = s->begin; i < s->end; ++i) {
    if (connection_of(lines[i]) == s->connection && from_server(lines[i]) &&
        lines[i].find("Reply to") != std::string::npos) {
      ++replies;
    }
  }
  return replies;
}

std::string XTrace::requests_between(int from, int to) const {
  const std::vector<std::string> lines = lines_of(files_->path("trace.txt"));
  const std::optional<Stretch> s = stretch(lines, from, to);
  if (!s) return "the trace holds no such stretch";
  std::ostringstream out;
  for (std::size_t i = s->begin; i < s->end; ++i) {
    if (connection_of(lines[i]) != s->connection || from_server(lines[i])) continue;
    const auto at = lines[i].find("Request(");
    if (at == std::string::npos) continue;
    const auto name = lines[i].find(' ', lines[i].find("):", at));
    out << lines[i].substr(name + 1, lines[i].find(' ', name + 1) - name - 1) << "\n";
  }
  return out.str();
}

}  // namespace kestrove::test
