/*
 * Checks that context added to an Error ends up outside its cause, and that the KS_TRY macros
 * carry a failure up through nested calls. parse_digit makes the error, sum_digits puts "read
 * digit" in front of it, and check_sum passes it on unchanged or makes its own.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

namespace kestrove {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return failf("not a digit: {}", c);
  return c - '0';
}

Result<int> sum_digits(std::string_view s) {
  int total = 0;
  // On failure the macro returns from sum_digits at once, so characters after the bad one are not
  // read.
  for (char c : s) total += KS_TRY_CTX("read digit", parse_digit(c));
  return total;
}

Status check_sum(std::string_view s) {
  int v = KS_TRY(sum_digits(s));
  if (v > 10) return fail("sum too large");
  return ok();
}

TEST(Error, ChainPrintsOutermostFirst) {
  Error e = Error("unexpected end of file").context("decode game protocol message").context("read control frame");
  EXPECT_EQ(e.display(), "read control frame");
  EXPECT_EQ(e.cause(), "unexpected end of file");
  EXPECT_EQ(e.chain(), "read control frame: decode game protocol message: unexpected end of file");
  EXPECT_EQ(e.report(),
            "read control frame\n\nCaused by:\n    decode game protocol message\n    unexpected end of file");
}

TEST(Error, TryPropagatesWithContext) {
  EXPECT_EQ(*sum_digits("123"), 6);
  auto r = sum_digits("1x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "read digit: not a digit: x");
  EXPECT_TRUE(check_sum("12"));
  EXPECT_EQ(check_sum("99").error().chain(), "sum too large");
  EXPECT_EQ(check_sum("a").error().display(), "read digit");
}

}  // namespace
}  // namespace kestrove
