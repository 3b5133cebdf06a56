/*
 * Checks that Uuid parsing accepts only hyphenated hex text, that printing gives lowercase, and
 * that equal values hash alike.
 */
#include "core/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace kestrove {
namespace {

TEST(UuidTest, ParsesItsTextFormInEitherCaseAndNothingElse) {
  auto u = Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->to_string(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(Uuid::parse(u->to_string()), u);
  // The fifth string keeps 32 digits and 36 characters but moves the first hyphen, so a length
  // check alone would pass it.
  for (const char* bad : {"", "00112233445566778899aabbccddeeff", "00112233-4455-6677-8899-aabbccddeef",
                          "00112233-4455-6677-8899-aabbccddeeffa", "0011223-34455-6677-8899-aabbccddeeff",
                          "00112233-4455-6677-8899-aabbccddeefg"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  // The duplicate collapses and the default value stays distinct, leaving 2.
  std::unordered_set<Uuid> set{*u, *u, Uuid{}};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace kestrove
