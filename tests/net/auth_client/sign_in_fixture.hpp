#pragma once
// Real peers for the sign-in tests: the fake account service of tools/ over HTTPS on 127.0.0.1
// with the test CA, a fake browser (tools/fake_browser.py) and a raw loopback TCP
// client for the callback listener.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/auth_client/browser_auth.hpp"
#include "net/trust/test_support.hpp"

namespace kestrove::auth_client::testing {

using kestrove::testing::ChildProcess;

// A game ticket and a remembered-session token of the right form.
inline const std::string kTicket = std::string(42, 't') + "A";
inline const std::string kToken = std::string(42, 's') + "E";
using kestrove::testing::TestPki;

// tools/fake_account_service.py with the test PKI's server certificate.
class FakeAccountService {
 public:
  explicit FakeAccountService(const std::vector<std::string>& extra_args = {});
  bool started() const { return port_ != 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::string& ca() const { return TestPki::shared().ca_pem; }

  // The next request to `path` gets exactly this answer.
  void answer_next(std::string_view path, int status, std::string_view body,
                   const std::vector<std::pair<std::string, std::string>>& headers = {});
  // A fresh remembered session the service accepts.
  std::string new_session();
  // Every request the service saw on its /native/ endpoints.
  nlohmann::json requests();
  // {"active": [...], "revoked": [...]}
  nlohmann::json sessions();

 private:
  nlohmann::json control(std::string_view path, const nlohmann::json& body);
  ChildProcess child_;
  std::optional<HttpClient> control_client_;
  int port_ = 0;
};

// A browser opener that runs fake_browser.py for each URL it is given.
class FakeBrowser {
 public:
  explicit FakeBrowser(std::string mode = "normal") : mode_(std::move(mode)) {}
  BrowserOpener opener();
  // The lines the browser reported up to and including the last callback answer (or an error).
  std::vector<std::string> report(std::chrono::milliseconds timeout = test::kWaitDeadline);
  const std::vector<std::string>& opened_urls() const { return urls_; }

 private:
  std::string mode_;
  std::vector<std::string> urls_;
  std::unique_ptr<ChildProcess> child_;
};

// Options for a sign-in in tests: short deadlines and the fake browser.
BrowserAuthOptions quick_options(FakeBrowser& browser);

// One connection to 127.0.0.1:port.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  void send(std::string_view bytes);
  // Everything until the peer closes (or an error, or 30 s without a byte), and whether the
  // connection was reset.
  std::string read_all(bool* reset = nullptr);
  // Closes with a reset (SO_LINGER 0) instead of a normal close.
  void reset();

 private:
  int fd_ = -1;
};

// A request line with the given code and state: "GET /callback?code=…&state=… HTTP/1.1\r\n".
std::string callback_line(std::string_view code, std::string_view state);

}  // namespace kestrove::auth_client::testing
