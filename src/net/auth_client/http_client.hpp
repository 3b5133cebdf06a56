#pragma once
// The blocking HTTPS client of the account-service calls. Its configuration is fixed: https URLs
// only, exactly the root list of trust::load_root_certificates (no roots of the HTTP or TLS
// libraries), a 10 s connect timeout, a 20 s timeout over the whole request, redirects handed
// back like any other answer, and no signals (it runs on worker threads).
//
//   auto client = auth_client::build_http_client(settings.auth_ca);
//   auto response = client->post_json(url, R"({"client_id":"kestrove-desktop"})");
//   if (response && response->status >= 200 && response->status <= 299) { ... }
//
// Each account-service operation builds its own client and drops it when it returns. One client
// serves one thread at a time.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/trust/trust.hpp"

namespace kestrove::auth_client {

// Time allowed to set up the TCP connection and the TLS session.
inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
// Time allowed for a whole request, from sending to the last byte of the answer's body.
inline constexpr std::chrono::milliseconds kRequestTimeout{20'000};
// The account service's answers are a few hundred bytes; a larger body is refused rather than
// held in memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 1024 * 1024;

struct HttpResponse {
  int status = 0;
  std::string body;
};

struct HttpClientOptions {
  // The platform's root store file (trust::load_root_certificates).
  std::string platform_store{trust::kPlatformRootStore};
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
};

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // POSTs `json_body` with the header Content-Type "application/json" and returns the status and
  // body of the answer, whatever the status (a 3xx included). A URL that is not https, a
  // connection, TLS or timeout failure, or a body over kMaxResponseBodyBytes is an error
  // carrying the transfer library's description.
  Result<HttpResponse> post_json(const std::string& url, std::string_view json_body);

  std::chrono::milliseconds connect_timeout() const;
  std::chrono::milliseconds request_timeout() const;

  struct Impl;  // the transfer library's handle, kept out of this header

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  friend Result<HttpClient> build_http_client(const std::optional<std::string>&, const HttpClientOptions&);
  std::unique_ptr<Impl> impl_;
};

// The account service's client: trust::load_root_certificates(auth_ca) (its error unchanged),
// each root converted for the TLS library ("convert platform trust roots for HTTPS
// authentication"), then the client itself ("build HTTPS authentication client"). Callers other
// than tests keep the default options.
Result<HttpClient> build_http_client(const std::optional<std::string>& auth_ca, const HttpClientOptions& options = {});

}  // namespace kestrove::auth_client
