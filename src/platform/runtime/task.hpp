#pragma once
// Lazy coroutine tasks for the single-threaded runtime.
//
//   runtime::Task<int> answer() { co_return 42; }
//   runtime::Task<void> caller() { int x = co_await answer(); ... }
//
// A Task does nothing until it is awaited (it then runs inline, by symmetric transfer) or handed to
// Runtime::spawn (it then runs as a task of its own). The awaiting coroutine owns the awaited task's
// frame; a spawned task's frame is owned by the runtime, which destroys every unfinished one when it
// is itself destroyed. Every coroutine knows the runtime it runs on (PromiseBase::runtime), which is
// how the waiting primitives of wait.hpp find the event loop to post wake-ups to.
//
// This header includes no Asio: the event loop lives behind runtime.hpp's pimpl.

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

#include <tl/expected.hpp>

namespace kestrove::runtime {

class Runtime;

namespace detail {

// The part of every task promise that the runtime and the waiting primitives rely on.
struct PromiseBase {
  Runtime* runtime = nullptr;
  std::coroutine_handle<> continuation;  // the awaiting coroutine; empty for a spawned task
  std::exception_ptr exception;
  // Links of the runtime's list of spawned tasks.
  PromiseBase* root_prev = nullptr;
  PromiseBase* root_next = nullptr;
  std::coroutine_handle<> self;
};

// Called when a spawned task reaches its end: unlinks and destroys the frame.
void finish_root(Runtime& runtime, PromiseBase& promise) noexcept;

struct FinalAwaiter {
  bool await_ready() const noexcept { return false; }
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
    PromiseBase& p = h.promise();
    if (p.continuation) return p.continuation;
    finish_root(*p.runtime, p);  // destroys the frame; nothing may touch it afterwards
    return std::noop_coroutine();
  }
  void await_resume() const noexcept {}
};

template <class P>
struct TaskPromiseCommon : PromiseBase {
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void unhandled_exception() noexcept { exception = std::current_exception(); }
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromiseCommon<promise_type> {
    std::optional<T> value;
    Task get_return_object() noexcept {
      auto h = std::coroutine_handle<promise_type>::from_promise(*this);
      this->self = h;
      return Task(h);
    }
    template <class U>
    void return_value(U&& v) {
      value.emplace(std::forward<U>(v));
    }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  // Gives up ownership of the frame (used by Runtime::spawn).
  Handle release() noexcept { return std::exchange(h_, {}); }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      h.promise().runtime = parent.promise().runtime;
      h.promise().continuation = parent;
      return h;
    }
    T await_resume() {
      auto& p = h.promise();
      if (p.exception) std::rethrow_exception(p.exception);
      return std::move(*p.value);
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

 private:
  explicit Task(Handle h) : h_(h) {}
  void reset() noexcept {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

template <>
class [[nodiscard]] Task<void> {
 public:
  struct promise_type : detail::TaskPromiseCommon<promise_type> {
    Task get_return_object() noexcept {
      auto h = std::coroutine_handle<promise_type>::from_promise(*this);
      this->self = h;
      return Task(h);
    }
    void return_void() const noexcept {}
  };
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() { reset(); }

  bool valid() const noexcept { return static_cast<bool>(h_); }
  Handle release() noexcept { return std::exchange(h_, {}); }

  struct Awaiter {
    Handle h;
    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
      h.promise().runtime = parent.promise().runtime;
      h.promise().continuation = parent;
      return h;
    }
    void await_resume() {
      if (h.promise().exception) std::rethrow_exception(h.promise().exception);
    }
  };
  Awaiter operator co_await() && noexcept { return Awaiter{h_}; }

 private:
  explicit Task(Handle h) : h_(h) {}
  void reset() noexcept {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// `co_await runtime::current_runtime()` yields the Runtime the coroutine runs on.
struct CurrentRuntime {
  Runtime* rt = nullptr;
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> h) noexcept {
    rt = h.promise().runtime;
    return false;
  }
  Runtime& await_resume() const noexcept { return *rt; }
};
inline CurrentRuntime current_runtime() noexcept { return {}; }

}  // namespace kestrove::runtime

// KS_CO_TRY / KS_CO_CHECK: KS_TRY / KS_CHECK for coroutines returning Task<Result<T>> / Task<Status>.
#define KS_CO_TRY(...)                                                     \
  ({                                                                       \
    auto ks_try_result_ = (__VA_ARGS__);                                   \
    if (!ks_try_result_) co_return ::tl::unexpected(std::move(ks_try_result_).error()); \
    std::move(*ks_try_result_);                                            \
  })
#define KS_CO_CHECK(...)                                                   \
  do {                                                                     \
    auto ks_check_result_ = (__VA_ARGS__);                                 \
    if (!ks_check_result_) co_return ::tl::unexpected(std::move(ks_check_result_).error()); \
  } while (0)
#define KS_CO_TRY_CTX(phrase, ...)                                         \
  ({                                                                       \
    auto ks_try_result_ = (__VA_ARGS__);                                   \
    if (!ks_try_result_) co_return ::tl::unexpected(std::move(ks_try_result_.error()).context(phrase)); \
    std::move(*ks_try_result_);                                            \
  })
#define KS_CO_CHECK_CTX(phrase, ...)                                       \
  do {                                                                     \
    auto ks_check_result_ = (__VA_ARGS__);                                 \
    if (!ks_check_result_) co_return ::tl::unexpected(std::move(ks_check_result_.error()).context(phrase)); \
  } while (0)

// KS_CO_LET(name, expr) / KS_CO_AWAIT_LET(name, awaitable): in a coroutine returning
// Task<Result<T>> or Task<Status>, evaluate a Result (co_awaiting it first for the second form),
// co_return its error, or declare `name` holding its value. They are plain statements: g++ 12
// crashes on a co_await, and on some declarations, inside the statement expressions of KS_CO_TRY.
// g++ 12 also miscompiles a co_await inside an if condition (`if (!co_await x)`: the awaited
// task's frame is resumed before it was set up); await into a variable first, then test it. And
// it destroys a braced temporary passed by value to a coroutine inside a co_await twice
// (`co_await f(Options{...})`): name it first.
#define KS_CO_LET(name, ...)                                                            \
  auto name##_result_ = (__VA_ARGS__);                                                  \
  if (!name##_result_) co_return ::tl::unexpected(std::move(name##_result_).error());   \
  auto name = std::move(*name##_result_)
#define KS_CO_AWAIT_LET(name, ...)                                                      \
  auto name##_result_ = co_await (__VA_ARGS__);                                         \
  if (!name##_result_) co_return ::tl::unexpected(std::move(name##_result_).error());   \
  auto name = std::move(*name##_result_)
