/*
 * Runs the peers of a sign-in as two Python child processes and a plain socket. The account
 * service prints its port as its first line, and the URLs and control requests are built from that
 * number, so nothing can reach the service until it has been read. Test setup and inspection go
 * through control(), which posts JSON over one HTTPS client. The fake browser is started by the
 * callback that opener() hands to the sign-in code, and report() then reads what the newest
 * browser process printed.
 */
#include "sign_in_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace kestrove::auth_client::testing {

FakeAccountService::FakeAccountService(const std::vector<std::string>& extra_args)
    : child_([&] {
        std::vector<std::string> argv{"python3", "tools/fake_account_service.py", "--cert",
                                      TestPki::shared().server_pem, "--key", TestPki::shared().server_key};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        return argv;
      }()) {
  // Without a line port_ keeps its initial 0, which is what started() tests; text that is not a
  // number throws from std::stoi.
  if (auto line = child_.read_line()) port_ = std::stoi(*line);
}

nlohmann::json FakeAccountService::control(std::string_view path, const nlohmann::json& body) {
  // Built on first use and then reused; a failed build throws with the optional still empty, so a
  // later call tries again.
  if (!control_client_) {
    auto client = build_http_client(ca());
    if (!client) throw std::runtime_error(client.error().chain());
    control_client_.emplace(std::move(*client));
  }
  auto r = control_client_->post_json(url() + std::string(path), body.dump());
  if (!r) throw std::runtime_error(r.error().chain());
  if (r->status != 200) throw std::runtime_error("control request failed with status " + std::to_string(r->status));
  return nlohmann::json::parse(r->body);
}

void FakeAccountService::answer_next(std::string_view path, int status, std::string_view body,
                                     const std::vector<std::pair<std::string, std::string>>& headers) {
  // Starting from an explicit array sends [] rather than null when there are no headers; one
  // header {"A", "b"} gives [["A","b"]], and repeated names stay in order.
  nlohmann::json h = nlohmann::json::array();
  for (const auto& [k, v] : headers) h.push_back({k, v});
  control("/control/answer", {{"path", path}, {"status", status}, {"body", body}, {"headers", h}});
}

std::string FakeAccountService::new_session() {
  return control("/control/session", nlohmann::json::object())["session_token"];
}

nlohmann::json FakeAccountService::requests() { return control("/control/requests", nlohmann::json::object()); }

nlohmann::json FakeAccountService::sessions() { return control("/control/sessions", nlohmann::json::object()); }

BrowserOpener FakeBrowser::opener() {
  // The callback keeps a pointer to this object, so the FakeBrowser must outlive it and stay in
  // place.
  return [this](const std::string& url) -> Status {
    urls_.push_back(url);
    child_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "env", "KESTROVE_FAKE_BROWSER_CA=" + TestPki::shared().ca_pem, "KESTROVE_FAKE_BROWSER_MODE=" + mode_,
        "python3", "tools/fake_browser.py", url});
    if (!child_->started()) return fail("could not start the fake browser");
    return ok();
  };
}

std::vector<std::string> FakeBrowser::report(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  if (!child_) return lines;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // One deadline covers all lines; once it has passed, the 1 ms floor still lets a line that is
    // already waiting be read.
    auto line = child_->read_line(std::max(left, std::chrono::milliseconds(1)));
    if (!line) break;
    lines.push_back(*line);
    // The browser ends with the real callback's answer, or an error.
    if (line->rfind("error", 0) == 0) break;
    // The count includes this line: in normal mode a callback line arriving second ends the
    // report, while other modes read on until at least a third.
    if (line->rfind("callback ", 0) == 0 && lines.size() >= (mode_ == "normal" ? 2u : 3u)) break;
  }
  return lines;
}

BrowserAuthOptions quick_options(FakeBrowser& browser) {
  BrowserAuthOptions o;
  o.timings.wait = std::chrono::seconds(20);
  o.timings.poll = std::chrono::milliseconds(20);
  o.timings.read = std::chrono::seconds(2);
  o.open_browser = browser.opener();
  return o;
}

RawClient::RawClient(std::uint16_t port) {
  // Close-on-exec keeps child processes from inheriting the socket and holding the connection
  // open.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // A listener that never answers fails the test instead of hanging it.
  const timeval limit{30, 0};
  if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

void RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawClient::read_all(bool* reset) {
  std::string out;
  if (reset) *reset = false;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // A receive timeout also ends here but leaves the flag false.
    if (n < 0 && reset) *reset = errno == ECONNRESET;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void RawClient::reset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may have been reused.
  fd_ = -1;
}

std::string callback_line(std::string_view code, std::string_view state) {
  return "GET /callback?code=" + std::string(code) + "&state=" + std::string(state) + " HTTP/1.1\r\n";
}

}  // namespace kestrove::auth_client::testing
