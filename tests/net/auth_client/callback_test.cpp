/*
 * Checks how the browser's callback is received, from single functions up to a live listener. The
 * first tests judge request lines, the answer's bytes and the redirect address; the CallbackWait
 * fixture then binds a listener, runs wait_for_callback on another thread and plays the browser
 * and its rivals over real sockets. Its tests call start(), send their requests and collect the
 * result with finish(). The rule behind them is that a bad, slow or broken peer costs its own
 * connection, while the wait goes on until a valid callback, a cancel or the deadline.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "net/auth/secrets.hpp"
#include "net/auth_client/callback_listener.hpp"
#include "net/auth_client/callback_request.hpp"
#include "core/text.hpp"
#include "sign_in_fixture.hpp"

namespace kestrove::auth_client {
namespace {

using testing::callback_line;
using testing::RawClient;

// 43 letters, as long as 32 bytes in Base64url; the last one is "A" (zero) so that the spare bits
// are clear.
const std::string kCode = std::string(42, 'c') + "A";
const std::string kState = auth::random_secret();

TEST(CallbackRequestLine, Judged) {
  struct Case {
    std::string line;
    std::string error;  // empty: accepted
  };
  const std::string code44 = kCode + "A";
  const std::string padded = "GET /callback?code=" + kCode + "&state=s&pad=";
  const std::string tail = " HTTP/1.1\r\n";
  // Parts are split at white space, extra parts after the version are ignored, and the first of
  // two equal names counts. The limit of 8192 bytes covers the line with its end: the "x" filling
  // is the limit less the lengths of padded and tail, and one byte more is refused. 99999 does not
  // fit a port number, which makes that target unparsable.
  const Case cases[] = {
      {callback_line(kCode, "s"), ""},
      {"GET /callback?state=s&code=" + kCode + " HTTP/1.1\r\n", ""},
      {"GET /callback?code=" + kCode + "&state=s HTTP/1.0 extra parts\n", ""},
      {"GET\t/callback?code=" + kCode + "&state=s  HTTP/1.1", ""},  // no line feed: the stream ended
      {"GET /callback?code=" + kCode + "&state=first&state=second&code=x HTTP/1.1\r\n", ""},
      {padded + std::string(8192 - padded.size() - tail.size(), 'x') + tail, ""},  // 8192 bytes
      {padded + std::string(8193 - padded.size() - tail.size(), 'x') + tail, "browser callback request line is too large"},
      {"POST /callback?code=" + kCode + "&state=s HTTP/1.1\r\n", "callback must use GET"},
      {"get /callback?code=" + kCode + "&state=s HTTP/1.1\r\n", "callback must use GET"},
      {"", "callback must use GET"},
      {"\r\n", "callback must use GET"},
      {"GET\r\n", "callback request has no target"},
      {"GET /callback?code=" + kCode + "&state=s\r\n", "callback request has no HTTP version"},
      {"GET /favicon.ico HTTP/1.1\r\n", "callback used an unexpected path"},
      {"GET /callback/?code=" + kCode + "&state=s HTTP/1.1\r\n", "callback used an unexpected path"},
      {"GET /Callback?code=" + kCode + "&state=s HTTP/1.1\r\n", "callback used an unexpected path"},
      {"GET :99999/callback?code=" + kCode + "&state=s HTTP/1.1\r\n", "parse browser callback target"},
      {"GET /callback?state=s HTTP/1.1\r\n", "callback did not include an authorization code"},
      {"GET /callback HTTP/1.1\r\n", "callback did not include an authorization code"},
      {"GET /callback?code=" + kCode + " HTTP/1.1\r\n", "callback did not include state"},
      {callback_line(kCode.substr(1), "s"), "callback authorization code has an invalid format"},
      {callback_line(code44, "s"), "callback authorization code has an invalid format"},
      {callback_line("+" + kCode.substr(1), "s"), "callback authorization code has an invalid format"},
      {callback_line("%2F" + kCode.substr(1), "s"), "callback authorization code has an invalid format"},
      {"GET /callback?code=" + kCode + "&state=\xff HTTP/1.1\r\n", "read browser callback request line"},
  };
  for (const Case& c : cases) {
    auto r = parse_callback_request_line(c.line);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.line << ": " << r.error().chain();
      EXPECT_EQ(r->code, kCode);
    } else {
      ASSERT_FALSE(r) << c.line;
      EXPECT_EQ(r.error().display(), c.error) << c.line;
    }
  }
  // The state is handed on as sent, decoded, first pair first.
  EXPECT_EQ(parse_callback_request_line("GET /callback?code=" + kCode + "&state=a%2Bb+c&state=z HTTP/1.1")->state,
            "a+b c");
}

// Content-Length counts the page alone, 52 and 72 bytes; a change to either text needs its number
// changed here too.
TEST(CallbackAnswer, ExactBytes) {
  EXPECT_EQ(callback_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 52\r\n\r\n"
            "<p>Sign-in complete. You can return to Kestrove.</p>");
  EXPECT_EQ(callback_answer(false),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
            "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: 72\r\n\r\n"
            "<p>This callback was not accepted. Return to Kestrove and try again.</p>");
}

sockaddr_storage v4(const char* ip, std::uint16_t port) {
  // Zeroed first, so that the fields not set here hold no stray bytes. sockaddr_storage has room
  // for either family, which lets both helpers feed one function.
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in&>(s);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return s;
}

sockaddr_storage v6(const char* ip, std::uint16_t port) {
  sockaddr_storage s{};
  auto& a = reinterpret_cast<sockaddr_in6&>(s);
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, ip, &a.sin6_addr);
  return s;
}

TEST(CallbackUri, LoopbackOnlyAlwaysWrittenAs127001) {
  EXPECT_EQ(*callback_uri(v4("127.0.0.1", 49152)), "http://127.0.0.1:49152/callback");
  EXPECT_EQ(*callback_uri(v4("127.3.2.1", 8080)), "http://127.0.0.1:8080/callback");
  EXPECT_EQ(*callback_uri(v6("::1", 1234)), "http://127.0.0.1:1234/callback");
  EXPECT_EQ(*callback_uri(v4("127.0.0.1", 80)), "http://127.0.0.1/callback");  // the scheme's own port
  for (const auto& a : {v4("10.0.0.1", 1), v4("0.0.0.0", 1), v4("128.0.0.1", 1), v6("::", 1), v6("::ffff:127.0.0.1", 1)}) {
    auto r = callback_uri(a);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "callback address must be loopback");
  }
}

// A listener with its wait running on another thread.
class CallbackWait : public ::testing::Test {
 protected:
  void start(CallbackTimings timings = quick()) {
    auto listener = CallbackListener::bind_loopback();
    ASSERT_TRUE(listener) << listener.error().chain();
    listener_.emplace(std::move(*listener));
    port_ = listener_->port();
    // The thread uses the fixture's listener and receiver in place but copies timings, a parameter
    // that is gone once start() returns.
    result_ = std::async(std::launch::async, [this, timings] {
      return wait_for_callback(*listener_, kState, cancel_rx_, timings);
    });
  }
  // 20 s for the whole wait leaves room for a slow machine, while 300 ms for reading a line and a
  // poll of 20 ms keep the refusals and cancels quick.
  static CallbackTimings quick() {
    CallbackTimings t;
    t.wait = std::chrono::seconds(20);
    t.poll = std::chrono::milliseconds(20);
    t.read = std::chrono::milliseconds(300);
    t.drain = std::chrono::milliseconds(100);
    return t;
  }
  // Sends `bytes` on a fresh connection, shuts the write side, and returns the whole answer.
  std::string visit(std::string_view bytes) {
    RawClient c(port_);
    EXPECT_TRUE(c.connected());
    c.send(bytes);
    // Reads to the end of the connection, so when visit() returns, its request has been judged.
    return c.read_all();
  }
  Result<std::string> finish() {
    EXPECT_EQ(result_.wait_for(test::kWaitDeadline), std::future_status::ready);
    // get() empties the future, so finish() works once for each start().
    return result_.get();
  }

  std::pair<CancelSender, CancelReceiver> channel_ = runtime::unbounded_channel<CancelSignal>();
  CancelSender cancel_tx_ = std::move(channel_.first);
  CancelReceiver cancel_rx_ = std::move(channel_.second);
  std::optional<CallbackListener> listener_;
  std::uint16_t port_ = 0;
  // Must stay the last member: it is destroyed first, and the destructor of a future from
  // std::async waits for its thread, which still uses listener_ and cancel_rx_. This matters when
  // an ASSERT leaves a test before finish().
  std::future<Result<std::string>> result_;
};

TEST_F(CallbackWait, RejectedRequestsCostOnlyTheirAnswer) {
  kestrove::testing::LogCapture log("kestrove_online::auth_client");
  start();
  struct Case {
    std::string request;
    std::string logged;
  };
  const std::string long_line = "GET /callback?code=" + kCode + "&state=" + kState + "&pad=" + std::string(8200, 'x');
  const Case cases[] = {
      {long_line + " HTTP/1.1\r\n", "browser callback request line is too large"},
      {"POST /callback?code=" + kCode + "&state=" + kState + " HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}",
       "callback must use GET"},
      {"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "callback used an unexpected path"},
      {callback_line(kCode.substr(1), kState), "callback authorization code has an invalid format"},
      {callback_line(kCode + "x", kState), "callback authorization code has an invalid format"},
      {"GET /callback?code=" + kCode + "&state=" + kState + "\r\n", "callback request has no HTTP version"},
  };
  for (const Case& c : cases) {
    // Each visit ends before the next begins, which fixes the order of the log lines compared
    // below.
    EXPECT_EQ(visit(c.request), callback_answer(false)) << c.logged;
  }
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  auto code = finish();
  ASSERT_TRUE(code) << code.error().chain();
  EXPECT_EQ(*code, kCode);

  std::vector<std::string> expected;
  for (const Case& c : cases) {
    expected.push_back("debug|ignored invalid browser callback request error=" + kestrove::text::quote(c.logged));
  }
  // The whole list is compared: each refusal logs one line and the accepted callback adds none.
  EXPECT_EQ(log.lines(), expected);
}

TEST_F(CallbackWait, WrongStateIsRefusedSilentlyAndTheRightOneStillWins) {
  kestrove::testing::LogCapture log("kestrove_online::auth_client");
  start();
  // The code is well formed, so the state is what is judged last.
  EXPECT_EQ(visit(callback_line(kCode, auth::random_secret())), callback_answer(false));
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  auto code = finish();
  ASSERT_TRUE(code) << code.error().chain();
  EXPECT_EQ(*code, kCode);
  // A well-formed callback with a foreign state gets the 400 page but, unlike a malformed request,
  // no log line.
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(CallbackWait, SilentConnectionTimesOutThenTheBrowserIsServed) {
  kestrove::testing::LogCapture log("kestrove_online::auth_client");
  start();
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  // Refused once its read time is up, while the wait goes on.
  EXPECT_EQ(silent.read_all(), callback_answer(false));
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  ASSERT_TRUE(finish());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "debug|ignored invalid browser callback request error=\"read browser callback request line\"");
}

TEST_F(CallbackWait, IdleAndUnfinishedConnectionsDoNotHoldUpTheBrowser) {
  // Each idle peer may take longer than the whole wait: the browser, which comes after them, is
  // served all the same, while they are still being given their time.
  CallbackTimings t = quick();
  // 60 s for a line against 20 s for the whole wait: served one after another, the first idle peer
  // alone would use up the wait.
  t.read = std::chrono::seconds(60);
  start(t);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 5; ++i) {
    idle.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(idle.back()->connected());
  }
  idle.push_back(std::make_unique<RawClient>(port_));
  idle.back()->send("GET /callback?code=");  // a line that never ends
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  auto code = finish();
  ASSERT_TRUE(code) << code.error().chain();
  EXPECT_EQ(*code, kCode);
}

// A limit that began anew with each byte would not catch this peer, whose pauses of 50 ms are well
// under 300 ms.
TEST_F(CallbackWait, TricklingPeerCannotHoldTheWait) {
  start();
  RawClient slow(port_);
  for (int i = 0; i < 8; ++i) {
    slow.send("G");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // 400 ms of bytes, each within the 300 ms limit of its own: the line as a whole is late.
  EXPECT_EQ(slow.read_all(), callback_answer(false));
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  ASSERT_TRUE(finish());
}

// The resets come at three different points: in the middle of the line, after a complete line, and
// before the first byte.
TEST_F(CallbackWait, ResettingPeersDoNotEndTheWait) {
  start();
  {
    RawClient c(port_);
    c.send("GET /call");
    c.reset();
  }
  {
    // A wrong state whose answer meets a reset: the write fails (without SIGPIPE) and is ignored.
    RawClient c(port_);
    c.send(callback_line(kCode, auth::random_secret()));
    c.reset();
  }
  {
    RawClient c(port_);
    c.reset();
  }
  EXPECT_EQ(visit(callback_line(kCode, kState)), callback_answer(true));
  auto code = finish();
  ASSERT_TRUE(code) << code.error().chain();
}

TEST_F(CallbackWait, BrowserReadsThePageAlthoughItsRequestWasNotRead) {
  start();
  // Headers well past the request line stay unread by the judge; closing over them would reset
  // the connection and lose the page.
  RawClient c(port_);
  c.send(callback_line(kCode, kState) + "Host: 127.0.0.1\r\nCookie: " + std::string(48 * 1024, 'k') + "\r\n\r\n");
  // Gives the listener time to judge and answer before the first read here, so that a reset, if
  // there were one, would have arrived and show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Starts as true, so that the check below passes only if read_all() clears it.
  bool reset = true;
  EXPECT_EQ(c.read_all(&reset), callback_answer(true));
  EXPECT_FALSE(reset);
  ASSERT_TRUE(finish());
}

TEST_F(CallbackWait, CancelSignalEndsTheWait) {
  start();
  // Lets the wait begin, so that the signal meets a running poll rather than lying in the channel
  // beforehand.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(cancel_tx_.send(CancelSignal{}));
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "authentication was cancelled");
}

// The sender is moved into an inner scope and destroyed at its end. It is the one sender, so the
// receiver finds the channel closed, and the wait treats that as a cancel.
TEST_F(CallbackWait, DroppedSenderEndsTheWait) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  { CancelSender gone = std::move(cancel_tx_); }
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "authentication was cancelled");
}

TEST_F(CallbackWait, DeadlineEndsTheWait) {
  CallbackTimings t = quick();
  t.wait = std::chrono::milliseconds(200);
  start(t);
  // Connections that never bring a valid callback do not stretch the deadline by more than one read.
  EXPECT_EQ(visit("GET /favicon.ico HTTP/1.1\r\n"), callback_answer(false));
  auto r = finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "authentication timed out waiting for the browser callback");
}

TEST(CallbackListenerTest, BindsLoopbackWithAFreshPort) {
  auto a = CallbackListener::bind_loopback();
  // Both listeners are alive at once, so the system cannot give them the same port.
  auto b = CallbackListener::bind_loopback();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->port(), 0);
  EXPECT_NE(a->port(), b->port());
  EXPECT_TRUE(is_loopback(a->local_address()));
  EXPECT_EQ(*callback_uri(a->local_address()), "http://127.0.0.1:" + std::to_string(a->port()) + "/callback");
}

}  // namespace
}  // namespace kestrove::auth_client
