/*
 * Checks the two ways a float becomes text: file_form keeps a decimal point in plain notation and
 * turns to an exponent for very small or large values, while message_form writes whole numbers
 * without a fraction.
 */
#include "core/float_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace kestrove::float_text {
namespace {

TEST(FloatText, FileFormGoldens) {
  struct Case {
    float x;
    const char* text;
  };
  // 123456789.0f is stored as 123456792; the shortest digits that still identify it, 12345679, are
  // padded with a zero to give 123456790.0.
  const Case cases[] = {
      {2.0f, "2.0"},          {0.5f, "0.5"},
      {12.25f, "12.25"},      {100.0f, "100.0"},
      {0.000001f, "0.000001"}, {1e12f, "1000000000000.0"},
      {1e-7f, "1e-7"},        {1.5e-7f, "1.5e-7"},
      {1e13f, "1e+13"},       {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {0.2f, "0.2"},          {0.1f, "0.1"},
      {0.0f, "0.0"},          {-0.0f, "-0.0"},
      {-359.5f, "-359.5"},    {0.112f, "0.112"},
      {123456789.0f, "123456790.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_form(c.x), c.text);
}

TEST(FloatText, FileFormReadsBackExactly) {
  std::mt19937 rng(7);
  // Random bit patterns reach all exponents and both signs, and the fixed seed makes a failure
  // repeatable.
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = rng();
    float x;
    std::memcpy(&x, &bits, 4);
    if (!std::isfinite(x)) continue;
    std::string s = file_form(x);
    double d = 0;
    std::from_chars(s.data(), s.data() + s.size(), d);
    float back = static_cast<float>(d);
    // Comparing bytes also catches a lost sign on -0.0.
    ASSERT_EQ(std::memcmp(&back, &x, 4), 0) << s;
  }
}

TEST(FloatText, MessageForm) {
  EXPECT_EQ(message_form(0.0f), "0");
  EXPECT_EQ(message_form(360.0f), "360");
  EXPECT_EQ(message_form(0.5f), "0.5");
  EXPECT_EQ(message_form(-0.9f), "-0.9");
  EXPECT_EQ(message_form(-100.0f), "-100");
  EXPECT_EQ(message_form(0.022f), "0.022");
}

}  // namespace
}  // namespace kestrove::float_text
