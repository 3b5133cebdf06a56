/*
 * Checks the framing of control messages, a four-byte little-endian length followed by the encoded
 * message, in both directions. Most tests run read_control and write_control over an in-memory
 * stream, comparing error chains and the exact number of bytes consumed or written. The last test
 * runs the same two templates over AsioPipe, where reader and writer are coroutines that really
 * wait for each other.
 */
#include "net/protocol/control_stream.hpp"

#include <gtest/gtest.h>

#include <asio.hpp>
#include <chrono>
#include <deque>

#include "support/memory_stream.hpp"
#include "support/sample_messages.hpp"
#include "support/wire_bytes.hpp"

namespace kestrove::protocol {
namespace {

using codec::Bytes;
using test::ByteBuilder;
using test::MemoryStream;

// Blocks on the task with get(), so the tests over memory need no event loop.
Result<ServerControlMessage> read_server(MemoryStream& s) { return read_control<ServerControlMessage>(s).get(); }

TEST(ControlStream, FramesFollowEachOther) {
  MemoryStream stream;
  const auto samples = test::sample_server_control_messages();
  for (const auto& m : samples) ASSERT_TRUE(write_control(stream, m).get());

  // The first frame: little-endian length 6, then the six bytes of ProtocolError.
  MemoryStream one;
  ASSERT_TRUE(write_control(one, ServerControlMessage{ServerControlMessage::ProtocolError{17}}).get());
  EXPECT_EQ(one.content(), (Bytes{6, 0, 0, 0, 1, 0, 0, 0, 17, 0}));

  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto m = read_server(stream);
    ASSERT_TRUE(m) << m.error().chain();
    // Encodings are compared instead of values, because a message holding a NaN would not equal
    // itself.
    EXPECT_EQ(encode(*m).value(), encode(samples[i]).value()) << "frame " << i;
  }
  // A clean end between frames is still a failure to read the next length.
  auto end = read_server(stream);
  ASSERT_FALSE(end);
  // display() gives only the outermost message, while chain() adds its causes after colons.
  EXPECT_EQ(end.error().display(), "read control message length");
  EXPECT_EQ(end.error().chain(), "read control message length: stream finished early");
}

TEST(ControlStream, FrameLengthLimits) {
  // The variant index takes 4 bytes and the text's count 8, so 65524 characters make 65536 bytes,
  // the largest body allowed.
  const ClientControlMessage largest = ClientControlMessage::ChatSend{std::string(65524, 'x')};
  MemoryStream stream;
  ASSERT_TRUE(write_control(stream, largest).get());
  // The four bytes of the length prefix do not count towards the limit.
  EXPECT_EQ(stream.content().size(), 4 + MAX_MESSAGE_BYTES);
  EXPECT_EQ(Bytes(stream.content().begin(), stream.content().begin() + 4), (Bytes{0x00, 0x00, 0x01, 0x00}));
  auto back = read_control<ClientControlMessage>(stream).get();
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_TRUE(*back == largest);

  struct Case {
    const char* name;
    Bytes stream;
    const char* error;
    // How far the reader got before it failed. A value of 4 shows that a bad length is refused
    // before any byte of the body is read.
    std::size_t consumed;
  };
  // In "body cut short" 14 bytes are announced and 12 follow, so 4 + 12 = 16 are consumed. In
  // "extra bytes inside the frame" the body is 5 bytes, a complete 4-byte message and one more;
  // reading stops at 9 and leaves the next 8 bytes alone. In "text longer than its frame" the 12
  // bytes hold only the index and the count 4000, so the "abc" behind them must not be taken as
  // text.
  const Case cases[] = {
      {"length 0", ByteBuilder().u32(0).u32(5), "invalid control message size: 0", 4},
      {"length 65537", ByteBuilder().u32(65537).fill(65537, 0), "invalid control message size: 65537", 4},
      {"length 2^32-1", ByteBuilder().u32(0xFFFFFFFF), "invalid control message size: 4294967295", 4},
      {"short length", {1, 0}, "read control message length: stream finished early", 2},
      // 01 00 00 00 announces one byte: it is read and found to be too short a message.
      {"one-byte body", {1, 0, 0, 0, 5, 0, 0, 0}, "decode game protocol message: io error: unexpected end of file", 5},
      {"body cut short", ByteBuilder().u32(14).u32(6).u64(2), "read control message payload: stream finished early",
       16},
      {"extra bytes inside the frame", ByteBuilder().u32(5).u32(5).u8(0).u32(4).u32(5),
       "decode game protocol message: Slice had bytes remaining after deserialization", 9},
      {"text longer than its frame", ByteBuilder().u32(12).u32(6).u64(4000).raw("abc"),
       "decode game protocol message: io error: ", 16},
  };
  for (const auto& c : cases) {
    MemoryStream s(c.stream);
    auto r = read_control<ClientControlMessage>(s).get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain(), c.error) << c.name;
    EXPECT_EQ(s.read_position(), c.consumed) << c.name;
  }
}

TEST(ControlStream, WriteFailures) {
  const ClientControlMessage chat = ClientControlMessage::ChatSend{"hello"};
  struct Case {
    const char* name;
    // Bytes the stream accepts before it fails. With 4 the prefix just fits, which shows that
    // prefix and payload report their failures separately.
    std::size_t budget;
    const char* error;
  };
  const Case cases[] = {
      {"length refused", 0, "write control message length: stream reset by peer"},
      {"length accepted, body refused", 4, "write control message payload: stream reset by peer"},
  };
  for (const auto& c : cases) {
    MemoryStream s;
    s.fail_writes_after(c.budget);
    auto r = write_control(s, chat).get();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain(), c.error) << c.name;
    EXPECT_EQ(s.content().size(), c.budget) << c.name;
  }

  // A message over the limit is refused before anything is written.
  MemoryStream s;
  // One character more than the largest message: 4 + 8 + 65525 = 65537. Encoding runs before the
  // prefix is written, so the peer is not left with half a frame.
  auto r = write_control(s, ClientControlMessage{ClientControlMessage::ChatSend{std::string(65525, 'x')}}).get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "encode game protocol message: the size limit has been reached");
  EXPECT_TRUE(s.content().empty());
}

// A stream half on Asio coroutines: bytes travel in pieces of three, each after a trip through
// the executor, so the reader really waits for the writer.
class AsioPipe {
 public:
  // The timer's expiry is the end of time, so it serves purely as a wake-up signal: cancel()
  // releases whoever waits on it.
  explicit AsioPipe(asio::any_io_executor ex) : signal_(ex, std::chrono::steady_clock::time_point::max()) {}

  asio::awaitable<Status> write_all(codec::ByteView bytes) {
    // Eight bytes travel as 3, 3 and 2, so even the four-byte prefix arrives in two pieces.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
      buffer_.insert(buffer_.end(), bytes.begin() + i, bytes.begin() + i + n);
      // A cancel with no waiter is simply lost. That does no harm, because the reader looks at the
      // buffer before it waits and both coroutines share one thread.
      signal_.cancel();
      // Goes back through the executor, which gives the woken reader its turn before the next
      // piece.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    co_return ok();
  }

  asio::awaitable<Status> read_exact(std::span<std::uint8_t> out) {
    // A loop is needed because one wake-up may bring too little: four bytes wanted, three there,
    // wait again.
    while (buffer_.size() < out.size()) {
      // Looked at only when the buffer is too short, so bytes written before finish() are still
      // delivered.
      if (finished_) co_return Status(fail("stream finished"));
      asio::error_code ignored;
      // Cancelling completes the wait with an error code; redirect_error keeps that from being
      // thrown.
      co_await signal_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    std::copy_n(buffer_.begin(), out.size(), out.begin());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(out.size()));
    co_return ok();
  }

  void finish() {
    // Set before the cancel, so that the woken reader finds it and does not wait again.
    finished_ = true;
    signal_.cancel();
  }

 private:
  asio::steady_timer signal_;
  std::deque<std::uint8_t> buffer_;
  bool finished_ = false;
};

TEST(ControlStream, OverAsioCoroutines) {
  asio::io_context io;
  AsioPipe pipe(io.get_executor());
  const auto samples = test::sample_client_control_messages();
  // Ends up with one entry per sample plus the final error, since the failed read is stored too.
  std::vector<Result<ClientControlMessage>> received;
  bool writer_ok = false;

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          Result<ClientControlMessage> m = co_await read_control<ClientControlMessage>(pipe);
          // Noted before the move, so the loop does not depend on the state of a moved-from
          // result.
          const bool failed = !m;
          received.push_back(std::move(m));
          if (failed) co_return;
        }
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Turned on only once the writer runs, so a writer that never started fails the check as
        // well.
        writer_ok = true;
        for (const auto& m : samples) {
          Status s = co_await write_control(pipe, m);
          writer_ok = writer_ok && s.has_value();
        }
        pipe.finish();
      },
      asio::detached);
  // Returns when both coroutines are done; until then they use the locals above by reference.
  io.run();

  EXPECT_TRUE(writer_ok);
  ASSERT_EQ(received.size(), samples.size() + 1);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_TRUE(received[i]) << received[i].error().chain();
    EXPECT_EQ(encode(*received[i]).value(), encode(samples[i]).value()) << "frame " << i;
  }
  ASSERT_FALSE(received.back());
  EXPECT_EQ(received.back().error().chain(), "read control message length: stream finished");
}

}  // namespace
}  // namespace kestrove::protocol
