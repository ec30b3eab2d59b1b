/*
 * Checks the order numeric_cmp gives to booleans, integers, floats and big integers, and how
 * ordering_satisfies reads that order. A table gives each number a rank, and comparing two ranks
 * yields the expected answer for each pair, in both directions and with itself. NaN and
 * non-numbers are tested apart, because they have no rank.
 */
#include "interp/ops/numeric_cmp.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "ops_test_util.h"
#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// Numbers around the edges of the 64-bit and double ranges with their rank
// in the reference interpreter's order: equal numbers share a rank, so the
// expected order of every pair is the order of the two ranks.
struct Ranked {
  const char* text;
  // Only the relative order counts. A number inserted between two neighbours needs the ranks above
  // it moved up, and a number equal to an existing one must share its rank.
  int rank;
};
// Several neighbours differ by less than a double can show. 9007199254740993 is 2^53 + 1 and ranks
// above 9007199254740992.0, though converting it to double would make them equal. 1e309 is read as
// infinity, so it ranks above even the longest big integer.
constexpr Ranked kRanked[] = {
    {"True", 12},
    {"False", 10},
    {"0", 10},
    {"1", 12},
    {"2", 13},
    {"-1", 8},
    {"9223372036854775807", 18},
    {"-9223372036854775808", 4},
    {"0.0", 10},
    {"-0.0", 10},
    {"0.5", 11},
    {"-0.5", 9},
    {"1.0", 12},
    {"2.5", 14},
    {"9.223372036854775808e18", 19},
    {"-9.223372036854775808e18", 4},
    {"9.223372036854775e18", 17},
    {"9007199254740992.0", 15},
    {"9007199254740993", 16},
    {"-9007199254740993", 5},
    {"-9007199254740992.0", 6},
    {"-2.5", 7},
    {"1e30", 23},
    {"-1e30", 1},
    {"1e309", 25},
    {"-1e309", 0},
    {"L9223372036854775808", 19},
    {"L-9223372036854775809", 3},
    {"L18446744073709551617", 21},
    {"L18446744073709551616", 20},
    {"1.8446744073709552e19", 20},
    {"L1000000000000000000000000000000", 22},
    {"L-18446744073709551616", 2},
    {"L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     24},
};

using NumericCmpTest = testing::OpsTest;

TEST_F(NumericCmpTest, EveryPair) {
  for (const Ranked& a : kRanked) {
    for (const Ranked& b : kRanked) {
      const auto o = numeric_cmp(heap_, operand(a.text), operand(b.text));
      ASSERT_TRUE(o.has_value());
      const PyOrdering expected =
          a.rank < b.rank ? PyOrdering::Less : (a.rank > b.rank ? PyOrdering::Greater : PyOrdering::Equal);
      EXPECT_EQ(static_cast<int>(*o), static_cast<int>(expected)) << a.text << " vs " << b.text;
    }
  }
}

// NaN gives a present result with the value Unordered, on either side.
TEST_F(NumericCmpTest, NanIsUnorderedWithEveryNumber) {
  const Value nan = Value::floating(std::nan(""));
  for (const Ranked& a : kRanked) {
    const auto o = numeric_cmp(heap_, operand(a.text), nan);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(static_cast<int>(*o), static_cast<int>(PyOrdering::Unordered)) << a.text;
    const auto r = numeric_cmp(heap_, nan, operand(a.text));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(static_cast<int>(*r), static_cast<int>(PyOrdering::Unordered)) << a.text;
  }
}

// An empty optional says that the pair is not numeric at all, which callers can tell apart from
// Unordered.
TEST_F(NumericCmpTest, NonNumbersHaveNoNumericOrder) {
  EXPECT_FALSE(numeric_cmp(heap_, Value::integer(1), Value::none()).has_value());
  EXPECT_FALSE(numeric_cmp(heap_, Value::intern_string(97), Value::floating(1.0)).has_value());
}

TEST_F(NumericCmpTest, NanSatisfiesNoOrdering) {
  const auto o = numeric_cmp(heap_, Value::floating(std::nan("")), Value::floating(1.0));
  ASSERT_TRUE(o.has_value());
  // None of the codes 2 to 5 may accept an unordered pair, so negating one ordering to get another
  // would fail here.
  for (uint8_t code = 2; code <= 5; ++code) EXPECT_FALSE(ordering_satisfies(*o, code));
  EXPECT_TRUE(ordering_satisfies(PyOrdering::Equal, 3));
  EXPECT_FALSE(ordering_satisfies(PyOrdering::Equal, 4));
  EXPECT_FATAL(ordering_satisfies(PyOrdering::Equal, 0), "ordering_satisfies: not an ordering code");
}

}  // namespace
}  // namespace jeq::interp
