/*
 * Runs HttpClient against a real HTTPS server in a Python child process, with certificates from a
 * shared test PKI. The fixture tests get a new server and client each, so the server's request log
 * starts empty and can show what was or was not sent. The trust tests pick their own server
 * certificate and client roots instead. Throughout, a received HTTP status counts as success
 * whatever its value, while failures of scheme, trust, time or size come back as errors.
 */
#include "net/auth_client/http_client.hpp"

#include <gtest/gtest.h>

#include "net/trust/test_support.hpp"

namespace kestrove::auth_client {
namespace {

using kestrove::testing::ChildProcess;
using kestrove::testing::read_file;
using kestrove::testing::TempDir;
using kestrove::testing::TestPki;

// The Python HTTPS server of tests/auth_client, run on 127.0.0.1 with a given certificate.
class HttpsServer {
 public:
  // The child prints its port as its first line, and reading it here means no test sends a request
  // before the server has one. If no line comes, port_ stays 0, which users of the class check.
  // The script path is relative, so the tests must run from the directory that holds tests/.
  HttpsServer(const std::string& cert, const std::string& key)
      : child_({"python3", "tests/net/auth_client/https_server.py", cert, key}) {
    auto line = child_.read_line();
    if (line) port_ = std::stoi(*line);
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  ChildProcess child_;
  int port_ = 0;
};

// Turns a build error into an exception, so the client can be used as a plain value, in a member
// initialiser or a single expression. Tests about build errors call build_http_client directly.
HttpClient client_for(const std::optional<std::string>& auth_ca, HttpClientOptions options = {}) {
  auto client = build_http_client(auth_ca, options);
  if (!client) throw std::runtime_error(client.error().chain());
  return std::move(*client);
}

class HttpClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use port
  // 0.
  void SetUp() override { ASSERT_NE(server_.port(), 0) << "the test HTTPS server did not start"; }

  // The requests the server has seen so far, as a JSON list.
  std::string seen() {
    // The log is fetched over the same client, yet the answer does not include this request: the
    // tests below expect lists without /seen.
    auto r = client_.post_json(server_.url("/seen"), "{}");
    EXPECT_TRUE(r) << r.error().chain();
    return r ? r->body : "";
  }

  // Order matters: members are initialised from top to bottom, and both the server and the client
  // read pki_.
  const TestPki& pki_ = TestPki::shared();
  HttpsServer server_{pki_.server_pem, pki_.server_key};
  HttpClient client_ = client_for(pki_.ca_pem);
};

TEST_F(HttpClientTest, PostsJsonAndReadsTheAnswer) {
  auto r = client_.post_json(server_.url("/echo"), R"({"client_id":"kestrove-desktop"})");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, 200);
  // The server returns the body as a string inside its own JSON, hence the escaped quotes. The
  // match shows both the content type and the text arriving unaltered.
  EXPECT_EQ(r->body, R"({"content_type": "application/json", "body": "{\"client_id\":\"kestrove-desktop\"}"})");
}

TEST_F(HttpClientTest, StatusesReachTheCaller) {
  // Refusals and server errors are not errors of the client: callers must look at status
  // themselves.
  for (int status : {204, 401, 403, 500}) {
    auto r = client_.post_json(server_.url("/status/" + std::to_string(status)), "{}");
    ASSERT_TRUE(r) << r.error().chain();
    EXPECT_EQ(r->status, status);
  }
}

TEST_F(HttpClientTest, RedirectIsHandedBackNotFollowed) {
  auto r = client_.post_json(server_.url("/redirect"), "{}");
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->status, 302);
  // A followed redirect would have left a second entry here.
  EXPECT_EQ(seen(), R"(["POST /redirect"])");
}

TEST_F(HttpClientTest, OnlyHttpsUrlsAreAccepted) {
  for (std::string url : {"http://127.0.0.1:" + std::to_string(server_.port()) + "/echo",
                          "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/echo"}) {
    auto r = client_.post_json(url, "{}");
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().display().find("not supported"), std::string::npos) << r.error().display();
  }
  // Nothing reached the server, so the refusal came from the client's own check of the scheme.
  EXPECT_EQ(seen(), "[]");
}

TEST_F(HttpClientTest, SilentServerFailsAtTheRequestTimeout) {
  HttpClientOptions options;
  // Set well below the default of 20 seconds to keep the test short.
  options.request_timeout = std::chrono::milliseconds(1000);
  HttpClient quick = client_for(pki_.ca_pem, options);
  auto start = std::chrono::steady_clock::now();
  auto r = quick.post_json(server_.url("/silent"), "{}");
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("timed out"), std::string::npos) << r.error().display();
  // Only a lower bound: it shows that the client really waited, while an upper bound could fail on
  // a slow machine.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
}

TEST_F(HttpClientTest, OversizedBodyIsRefused) {
  auto r = client_.post_json(server_.url("/big"), "{}");
  ASSERT_FALSE(r);
  // The limit is 1024 * 1024 bytes. Going over it is an error rather than a shortened body.
  EXPECT_EQ(r.error().display(), "response body exceeds 1048576 bytes");
}

TEST(HttpClientTrustTest, DefaultConfiguration) {
  HttpClient client = client_for(std::nullopt);
  EXPECT_EQ(client.connect_timeout(), std::chrono::seconds(10));
  EXPECT_EQ(client.request_timeout(), std::chrono::seconds(20));
}

TEST(HttpClientTrustTest, ServerOfAnotherAuthorityIsRefused) {
  const TestPki& pki = TestPki::shared();
  HttpsServer other(pki.other_server_pem, pki.other_server_key);
  ASSERT_NE(other.port(), 0);
  // The system roots and the test CA: the other authority is in neither.
  auto refused = client_for(pki.ca_pem).post_json(other.url("/echo"), "{}");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().display().find("SSL certificate problem"), std::string::npos)
      << refused.error().display();
  // The same server is accepted once its own CA is given, so the refusal above was about the
  // authority and not about a broken server.
  auto accepted = client_for(pki.other_ca_pem).post_json(other.url("/echo"), "{}");
  ASSERT_TRUE(accepted) << accepted.error().chain();
  EXPECT_EQ(accepted->status, 200);
}

TEST(HttpClientTrustTest, CertificateForAnotherNameIsRefused) {
  const TestPki& pki = TestPki::shared();
  // Signed for another name, but the client is given the test CA, so the name is what is left to
  // fail. The error has to mention the host that was asked for.
  HttpsServer wrong(pki.wrong_name_pem, pki.wrong_name_key);
  ASSERT_NE(wrong.port(), 0);
  auto r = client_for(pki.ca_pem).post_json(wrong.url("/echo"), "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().display().find("127.0.0.1"), std::string::npos) << r.error().display();
}

TEST(HttpClientTrustTest, TrustsTheRootListItIsGiven) {
  const TestPki& pki = TestPki::shared();
  HttpsServer server(pki.server_pem, pki.server_key);
  ASSERT_NE(server.port(), 0);
  // The test CA as the platform's only root: trusted without a bundle.
  HttpClientOptions own_store;
  // Takes a path to a PEM file, used here in place of the system's root list.
  own_store.platform_store = pki.ca_pem;
  auto trusted = client_for(std::nullopt, own_store).post_json(server.url("/echo"), "{}");
  ASSERT_TRUE(trusted) << trusted.error().chain();
  // The system roots alone do not hold the test CA.
  auto untrusted = client_for(std::nullopt).post_json(server.url("/echo"), "{}");
  ASSERT_FALSE(untrusted);
}

TEST(HttpClientTrustTest, BuildFailures) {
  TempDir dir;
  // Trust errors pass unchanged.
  auto missing = build_http_client(dir.file("absent.pem"));
  ASSERT_FALSE(missing);
  // display() gives the outermost message, with the path that was asked for, so a user can see
  // which bundle is missing.
  EXPECT_EQ(missing.error().display(), "open custom CA bundle " + dir.file("absent.pem"));
  // A root that is not an X.509 certificate cannot be handed to the TLS library.
  HttpClientOptions options;
  // A good root comes first and the second block has proper PEM framing, so the failure must come
  // from that block's contents. One usable root does not make up for a bad one.
  options.platform_store =
      dir.write("store.crt", read_file(TestPki::shared().ca_pem) +
                                 "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----\n");
  auto bad = build_http_client(std::nullopt, options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "convert platform trust roots for HTTPS authentication");
}

}  // namespace
}  // namespace kestrove::auth_client
