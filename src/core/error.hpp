#pragma once
// The project's error value: a chain of short lower-case context phrases over a cause.
//
//   Error e = Error("unexpected end of file").context("decode game protocol message");
//   e.display()  -> "decode game protocol message"            (outermost phrase only)
//   e.chain()    -> "decode game protocol message: unexpected end of file"
//   e.report()   -> multi-line "outer\n\nCaused by:\n    inner" form for a final report
//
// Result<T> is tl::expected<T, Error>: the fuzz targets build with clang, which cannot use
// libstdc++ 12's std::expected.

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace kestrove {

class Error {
 public:
  Error() = default;
  explicit Error(std::string cause) { phrases_.push_back(std::move(cause)); }

  template <class... Args>
  static Error format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps the error in one more context phrase, which becomes the outermost.
  Error&& context(std::string phrase) && {
    phrases_.push_back(std::move(phrase));
    return std::move(*this);
  }
  Error& add_context(std::string phrase) & {
    phrases_.push_back(std::move(phrase));
    return *this;
  }

  // The outermost phrase: what a log line's `error` field shows.
  const std::string& display() const;
  // The innermost phrase: the original cause.
  const std::string& cause() const;
  // Every phrase, outermost first, joined with ": ".
  std::string chain() const;
  // The outermost phrase, then the causes each on a line of its own.
  std::string report() const;
  // Phrases, outermost first.
  std::vector<std::string> phrases() const;
  std::size_t depth() const { return phrases_.size(); }

  friend bool operator==(const Error& a, const Error& b) { return a.phrases_ == b.phrases_; }

 private:
  // Stored innermost first so that adding a context is a push_back.
  std::vector<std::string> phrases_;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string cause) { return tl::unexpected(Error(std::move(cause))); }
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected(std::move(error)); }
template <class... Args>
tl::unexpected<Error> failf(fmt::format_string<Args...> f, Args&&... args) {
  return tl::unexpected(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// Adds a context phrase to a failed result and passes a successful one through. The phrase is
// copied only on failure, so a successful result costs no allocation (phrases are mostly longer
// than a string's inline buffer, and some wrap every frame or every message).
template <class T>
Result<T> with_context(Result<T>&& r, std::string_view phrase) {
  if (!r) return tl::unexpected(std::move(r.error()).context(std::string(phrase)));
  return std::move(r);
}

inline Status ok() { return {}; }

}  // namespace kestrove

// KS_TRY(expr): evaluates a Result; on failure returns its error from the enclosing function,
// otherwise yields the value. KS_CHECK(expr) does the same for a Status.
// Statement expressions are supported by both g++ and clang.
#define KS_TRY(...)                                                        \
  ({                                                                       \
    auto ks_try_result_ = (__VA_ARGS__);                                   \
    if (!ks_try_result_) return ::tl::unexpected(std::move(ks_try_result_).error()); \
    std::move(*ks_try_result_);                                            \
  })
#define KS_CHECK(...)                                                      \
  do {                                                                     \
    auto ks_check_result_ = (__VA_ARGS__);                                 \
    if (!ks_check_result_) return ::tl::unexpected(std::move(ks_check_result_).error()); \
  } while (0)
// Same as KS_TRY / KS_CHECK with a context phrase added on failure.
#define KS_TRY_CTX(phrase, ...)                                            \
  ({                                                                       \
    auto ks_try_result_ = (__VA_ARGS__);                                   \
    if (!ks_try_result_) return ::tl::unexpected(std::move(ks_try_result_.error()).context(phrase)); \
    std::move(*ks_try_result_);                                            \
  })
#define KS_CHECK_CTX(phrase, ...)                                          \
  do {                                                                     \
    auto ks_check_result_ = (__VA_ARGS__);                                 \
    if (!ks_check_result_) return ::tl::unexpected(std::move(ks_check_result_.error()).context(phrase)); \
  } while (0)
