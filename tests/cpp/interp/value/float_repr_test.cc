#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

double from_bits(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
uint64_t to_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(FloatRepr, Examples) {
  const std::pair<double, const char*> cases[] = {
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {100.0, "100.0"},
      {0.1, "0.1"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-2.5, "-2.5"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.000123, "0.000123"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {1e22, "1e+22"},
      {1.5, "1.5"},
      {12.75, "12.75"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::infinity(), "inf"},
  };
  for (auto [x, text] : cases) EXPECT_EQ(float_repr(x), text);
  EXPECT_EQ(float_repr(from_bits(0xFFF8000000000000ull)), "nan");
  EXPECT_EQ(float_repr(std::numeric_limits<double>::quiet_NaN()), "nan");
}

TEST(FloatRepr, AppendsToExistingText) {
  std::string out = "x=";
  float_repr(2.0, out);
  EXPECT_EQ(out, "x=2.0");
}

// Every output reads back to the same bits and is positional exactly when
// the decimal exponent lies in -4..15.
TEST(FloatRepr, RandomBitPatternsRoundTrip) {
  std::mt19937_64 rng(12345);
  int checked = 0;
  while (checked < 1000000) {
    const double x = from_bits(rng());
    if (!std::isfinite(x)) continue;
    ++checked;
    const std::string text = float_repr(x);
    const double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(to_bits(back), to_bits(x)) << text;
    const double mag = std::fabs(x);
    const bool positional = text.find('e') == std::string::npos;
    // 1e-4 and 1e16 are the shortest forms of their own doubles, so the
    // decimal exponent is in -4..15 exactly when the magnitude is in this range.
    const bool in_range = mag == 0.0 || (mag >= 1e-4 && mag < 1e16);
    ASSERT_EQ(positional, in_range) << text;
    if (positional) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace jeq::interp
