#pragma once
// An in-memory control stream for tests and fuzz targets, with a coroutine type that runs to
// completion at once: every operation of the stream completes immediately, so a coroutine
// awaiting only these operations never suspends and its result can be taken right after the call.
//
//   test::MemoryStream s;
//   ASSERT_TRUE(protocol::write_control(s, message).get());
//   auto back = protocol::read_control<protocol::ClientControlMessage>(s).get();

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/error.hpp"

namespace kestrove::test {

template <class T>
class SyncTask {
 public:
  struct promise_type {
    std::optional<T> value;
    SyncTask get_return_object() { return SyncTask(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
    void unhandled_exception() { std::terminate(); }
  };

  SyncTask(SyncTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  SyncTask& operator=(SyncTask&&) = delete;
  ~SyncTask() {
    if (handle_) handle_.destroy();
  }

  // Awaiting: the value is already there.
  bool await_ready() const noexcept { return true; }
  void await_suspend(std::coroutine_handle<>) const noexcept {}
  T await_resume() { return get(); }

  T get() {
    // Only immediately completing operations may be awaited inside a SyncTask.
    if (!handle_.done()) std::abort();
    return std::move(*handle_.promise().value);
  }

 private:
  explicit SyncTask(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

// Both halves of a stream over one byte buffer: writes append at the end, reads take from the
// front. A read that finds too few bytes fails as a stream that ended cleanly.
class MemoryStream {
 public:
  MemoryStream() = default;
  explicit MemoryStream(codec::Bytes content) : buffer_(std::move(content)) {}

  SyncTask<Status> write_all(codec::ByteView bytes) {
    if (bytes.size() > write_budget_) {
      write_budget_ = 0;
      co_return Status(fail("stream reset by peer"));
    }
    write_budget_ -= bytes.size();
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    co_return ok();
  }

  SyncTask<Status> read_exact(std::span<std::uint8_t> out) {
    const std::size_t available = buffer_.size() - read_pos_;
    if (available < out.size()) {
      read_pos_ = buffer_.size();
      co_return Status(fail("stream finished early"));
    }
    std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(read_pos_), out.size(), out.begin());
    read_pos_ += out.size();
    co_return ok();
  }

  // Writes fail once this many more bytes have been accepted.
  void fail_writes_after(std::size_t bytes) { write_budget_ = bytes; }

  const codec::Bytes& content() const { return buffer_; }
  std::size_t read_position() const { return read_pos_; }
  std::size_t unread() const { return buffer_.size() - read_pos_; }

 private:
  codec::Bytes buffer_;
  std::size_t read_pos_ = 0;
  std::size_t write_budget_ = std::numeric_limits<std::size_t>::max();
};

}  // namespace kestrove::test
