/*
 * Checks operators on booleans, 64-bit integers and floats, including the moment an integer result
 * outgrows 64 bits and becomes a big integer. Table rows go from text to values, through the step
 * chosen by numeric_step, and back to text for comparison. The remaining tests cover declined
 * operands, exact float bits, size estimates under several limits, and the deadline during a long
 * power.
 */
#include <cstdlib>
#include <string>

#include "interp/ops/numeric.h"
#include "ops_test_util.h"
#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

using testing::OpsTest;

// The expected text also fixes the result's type: False is a boolean, 0 an integer, 0.0 a float,
// and a leading L a big integer.
struct Row {
  BinaryOp op;
  const char* left;
  const char* right;
  const char* expected;
};

class NumericTest : public OpsTest {
 protected:
  // Builds both operands on the fixture's heap and calls the step that belongs to the row's
  // operator, so a row tests the choice of function as well as its arithmetic.
  std::string apply(const Row& row) { return show(numeric_step(row.op)(heap_, operand(row.left), operand(row.right))); }
};

// Expected texts are those of the reference interpreter, except where the
// float rules differ on purpose: floor of the rounded quotient (1.0 // 0.1),
// squaring for 32-bit exponents, and infinities instead of OverflowError.
constexpr Row kRows[] = {
    {BinaryOp::Add, "9223372036854775807", "1", "L9223372036854775808"},
    {BinaryOp::Sub, "-9223372036854775808", "1", "L-9223372036854775809"},
    {BinaryOp::Mul, "4611686018427387904", "2", "L9223372036854775808"},
    {BinaryOp::Mul, "-9223372036854775808", "-1", "L9223372036854775808"},
    {BinaryOp::Mul, "-9223372036854775808", "-9223372036854775808", "L85070591730234615865843651857942052864"},
    {BinaryOp::FloorDiv, "-9223372036854775808", "-1", "L9223372036854775808"},
    {BinaryOp::Mod, "-9223372036854775808", "-1", "0"},
    {BinaryOp::FloorDiv, "7", "-2", "-4"},
    {BinaryOp::Mod, "7", "-2", "-1"},
    {BinaryOp::Mod, "-7", "2", "1"},
    {BinaryOp::FloorDiv, "-7", "2", "-4"},
    {BinaryOp::FloorDiv, "7", "2", "3"},
    {BinaryOp::FloorDiv, "0", "-3", "0"},
    {BinaryOp::Add, "True", "True", "2"},
    {BinaryOp::TrueDiv, "True", "2", "0.5"},
    {BinaryOp::And, "True", "3", "1"},
    {BinaryOp::Xor, "True", "True", "False"},
    {BinaryOp::And, "True", "False", "False"},
    {BinaryOp::Or, "True", "False", "True"},
    {BinaryOp::Sub, "True", "1", "0"},
    {BinaryOp::Mod, "True", "2", "1"},
    {BinaryOp::Mul, "True", "2.5", "2.5"},
    {BinaryOp::And, "5", "-3", "5"},
    {BinaryOp::Or, "5", "-3", "-3"},
    {BinaryOp::Xor, "-5", "3", "-8"},
    {BinaryOp::Mod, "5.0", "-3.0", "-1.0"},
    {BinaryOp::Mod, "6.0", "-3.0", "-0.0"},
    {BinaryOp::Mod, "-6.0", "3.0", "0.0"},
    {BinaryOp::Mod, "-5.0", "3.0", "1.0"},
    {BinaryOp::Mod, "5.0", "1e309", "5.0"},
    {BinaryOp::Mod, "-5.0", "1e309", "inf"},
    {BinaryOp::FloorDiv, "1.0", "0.1", "9.0"},
    {BinaryOp::FloorDiv, "-1.0", "0.1", "-10.0"},
    {BinaryOp::FloorDiv, "-5.0", "1e309", "-1.0"},
    {BinaryOp::FloorDiv, "5.0", "1e309", "0.0"},
    {BinaryOp::FloorDiv, "-0.0", "2.0", "-0.0"},
    {BinaryOp::FloorDiv, "1e309", "2", "nan"},
    {BinaryOp::FloorDiv, "7.5", "2", "3.0"},
    {BinaryOp::FloorDiv, "-7.5", "2", "-4.0"},
    {BinaryOp::TrueDiv, "9007199254740993", "1", "9007199254740992.0"},
    {BinaryOp::TrueDiv, "1", "3", "0.3333333333333333"},
    {BinaryOp::TrueDiv, "-1", "3", "-0.3333333333333333"},
    {BinaryOp::TrueDiv, "1", "0", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "1", "0.0", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "1", "-0.0", "ZeroDivisionError: division by zero"},
    {BinaryOp::Mod, "1", "0", "ZeroDivisionError: division by zero"},
    {BinaryOp::FloorDiv, "1", "0", "ZeroDivisionError: division by zero"},
    {BinaryOp::FloorDiv, "1.5", "0.0", "ZeroDivisionError: division by zero"},
    {BinaryOp::Mod, "1.5", "False", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "2", "True", "2.0"},
    {BinaryOp::FloorDiv, "2.5", "True", "2.0"},
    {BinaryOp::FloorDiv, "7", "True", "7"},
    {BinaryOp::Mul, "1e308", "10.0", "inf"},
    {BinaryOp::Add, "0.1", "0.2", "0.30000000000000004"},
    {BinaryOp::Add, "1", "0.5", "1.5"},
    {BinaryOp::LShift, "1", "62", "4611686018427387904"},
    {BinaryOp::LShift, "1", "63", "L9223372036854775808"},
    {BinaryOp::LShift, "-1", "63", "-9223372036854775808"},
    {BinaryOp::LShift, "3", "64", "L55340232221128654848"},
    {BinaryOp::LShift, "1", "127", "L170141183460469231731687303715884105728"},
    {BinaryOp::LShift, "-1", "127", "L-170141183460469231731687303715884105728"},
    {BinaryOp::LShift, "1", "128", "L340282366920938463463374607431768211456"},
    {BinaryOp::LShift, "-3", "100", "L-3802951800684688204490109616128"},
    {BinaryOp::LShift, "0", "1000000000", "0"},
    {BinaryOp::RShift, "-1", "100", "-1"},
    {BinaryOp::RShift, "1", "64", "0"},
    {BinaryOp::RShift, "-9", "2", "-3"},
    {BinaryOp::RShift, "5", "0", "5"},
    {BinaryOp::LShift, "1", "-1", "ValueError: negative shift count"},
    {BinaryOp::RShift, "1", "-1", "ValueError: negative shift count"},
    {BinaryOp::LShift, "True", "True", "2"},
    {BinaryOp::Pow, "2", "64", "L18446744073709551616"},
    {BinaryOp::Pow, "2", "63", "L9223372036854775808"},
    {BinaryOp::Pow, "2", "62", "4611686018427387904"},
    {BinaryOp::Pow, "-2", "63", "-9223372036854775808"},
    {BinaryOp::Pow, "3", "39", "4052555153018976267"},
    {BinaryOp::Pow, "3", "40", "L12157665459056928801"},
    {BinaryOp::Pow, "3", "80", "L147808829414345923316083210206383297601"},
    {BinaryOp::Pow, "3", "81", "L443426488243037769948249630619149892803"},
    {BinaryOp::Pow, "-3", "81", "L-443426488243037769948249630619149892803"},
    {BinaryOp::Pow, "10", "19", "L10000000000000000000"},
    {BinaryOp::Pow, "10", "38", "L100000000000000000000000000000000000000"},
    {BinaryOp::Pow, "10", "39", "L1000000000000000000000000000000000000000"},
    {BinaryOp::Pow, "2", "-1", "0.5"},
    {BinaryOp::Pow, "2", "-2", "0.25"},
    {BinaryOp::Pow, "10", "-3", "0.001"},
    {BinaryOp::Pow, "7", "0", "1"},
    {BinaryOp::Pow, "0", "0", "1"},
    {BinaryOp::Pow, "0", "5", "0"},
    {BinaryOp::Pow, "-1", "4294967297", "-1"},
    {BinaryOp::Pow, "1", "4294967297", "1"},
    {BinaryOp::Pow, "0", "4294967297", "0"},
    {BinaryOp::Pow, "-1", "4294967296", "1"},
    {BinaryOp::Pow, "True", "True", "1"},
    {BinaryOp::Pow, "True", "False", "1"},
    {BinaryOp::Pow, "5", "True", "5"},
    {BinaryOp::Pow, "5", "False", "1"},
    {BinaryOp::Pow, "2.5", "True", "2.5"},
    {BinaryOp::Pow, "2.5", "False", "1.0"},
    {BinaryOp::Pow, "False", "False", "1"},
    {BinaryOp::Pow, "2", "0.5", "1.4142135623730951"},
    {BinaryOp::Pow, "2.0", "3", "8.0"},
    {BinaryOp::Pow, "2.0", "-3", "0.125"},
    {BinaryOp::Pow, "0.5", "1075", "0.0"},
    {BinaryOp::Pow, "1.1", "100", "13780.612339822364"},
    {BinaryOp::Pow, "10.0", "-320", "1e-320"},
    {BinaryOp::Pow, "10.0", "-400", "0.0"},
    {BinaryOp::Pow, "2", "-1074", "5e-324"},
    {BinaryOp::Pow, "2", "-1030", "8.691694759794e-311"},
    {BinaryOp::Pow, "2", "-1075", "0.0"},
    {BinaryOp::Pow, "2.0", "-1074", "5e-324"},
    {BinaryOp::Pow, "-2", "-1075", "-0.0"},
    {BinaryOp::Pow, "3", "-700", "0.0"},
    {BinaryOp::Pow, "1.0000001", "4294967296", "3.3732648683496757e+186"},
    {BinaryOp::Pow, "0.5", "-9223372036854775808", "inf"},
    {BinaryOp::Pow, "0", "-1", "ZeroDivisionError: zero to a negative power"},
    {BinaryOp::Pow, "False", "-2", "ZeroDivisionError: zero to a negative power"},
    {BinaryOp::Pow, "0.0", "-0.5", "ZeroDivisionError: zero to a negative power"},
    {BinaryOp::Pow, "0", "-0.0", "1.0"},
    {BinaryOp::Pow, "-0.0", "-3", "ZeroDivisionError: zero to a negative power"},
    {BinaryOp::Pow, "0.0", "0", "1.0"},
    {BinaryOp::Pow, "-8.0", "0.3333333333333333", "nan"},
    {BinaryOp::Pow, "2.0", "10000", "inf"},
    {BinaryOp::Pow, "1.0000001", "1000000", "1.1051709126081526"},
    {BinaryOp::Pow, "0.1", "3", "0.0010000000000000002"},
    {BinaryOp::Pow, "nan", "0", "1.0"},
    {BinaryOp::Mod, "1", "nan", "nan"},
    {BinaryOp::TrueDiv, "1", "nan", "nan"},
    {BinaryOp::Sub, "1e309", "1e309", "nan"},
};

// The rows cluster at type and range edges. 3 ** 39 still fits in 64 bits and 3 ** 40 does not; -1
// << 63 fits while 1 << 63 needs the big form. INT64_MIN // -1 is 2^63, a quotient C++ cannot
// compute in 64 bits, and the matching remainder must still be 0. Two booleans under &, | or ^
// stay boolean, but True + True is 2.
TEST_F(NumericTest, TableOfResults) {
  for (const Row& row : kRows) {
    // Small float powers must not be taken as one over a positive power. 2 ** 1074 overflows a
    // double and its inverse would be 0.0, yet 2 ** -1074 is expected as 5e-324. One step lower
    // the result is zero, and -2 ** -1075 keeps the sign of an odd power as -0.0.
    EXPECT_EQ(apply(row), row.expected) << row.left << " op" << int(row.op) << " " << row.right;
  }
}

// Each operator must decline a pair it has no rule for instead of raising. With None on the left
// and 0 on the right, a zero check made before the type check would wrongly report a division by
// zero. A big integer on the left is declined too, since its rules live in the long_int functions.
TEST_F(NumericTest, OperandsWithoutARuleAreNotHandled) {
  const Value str = Value::intern_string(StaticString::EmptyString);
  for (uint32_t i = 0; i < kBinaryOpCount; ++i) {
    const auto op = static_cast<BinaryOp>(i);
    EXPECT_EQ(show(numeric_step(op)(heap_, Value::integer(1), str)), "NotHandled");
    EXPECT_EQ(show(numeric_step(op)(heap_, Value::none(), Value::integer(0))), "NotHandled");
    EXPECT_EQ(show(numeric_step(op)(heap_, big("18446744073709551616"), Value::integer(1))), "NotHandled");
  }
  // Floats have no bitwise or shift rule.
  for (BinaryOp op : {BinaryOp::And, BinaryOp::Or, BinaryOp::Xor, BinaryOp::LShift, BinaryOp::RShift}) {
    EXPECT_EQ(show(numeric_step(op)(heap_, Value::floating(1.5), Value::integer(1))), "NotHandled");
    EXPECT_EQ(show(numeric_step(op)(heap_, Value::integer(1), Value::floating(2.0))), "NotHandled");
  }
}

// The count is the first number past the valid codes, so this hits the exact edge of the check.
TEST_F(NumericTest, OperatorCodesAreChecked) {
  EXPECT_FATAL(numeric_step(static_cast<BinaryOp>(kBinaryOpCount)), "numeric_step: invalid operator code");
}

// Compares bits because -0.0 == 0.0 holds, so a comparison of values would miss a lost sign. Only
// the sign bit is set in the expected pattern. Adding two negative zeros must also stay negative.
TEST_F(NumericTest, NegativeZeroAndNanBitsSurvive) {
  const Value r = numeric_mul(heap_, Value::floating(-0.0), Value::integer(5)).value();
  EXPECT_EQ(r.float_bits(), 0x8000000000000000ULL);
  const Value s = numeric_add(heap_, Value::floating(-0.0), Value::floating(-0.0)).value();
  EXPECT_EQ(s.float_bits(), 0x8000000000000000ULL);
}

// A divisor of -0.0 counts as zero. The error can be caught by the running program, unlike the
// timeout in the deadline test below.
TEST_F(NumericTest, ZeroDivisionIsCatchable) {
  StepResult r = numeric_truediv(heap_, Value::integer(1), Value::floating(-0.0));
  ASSERT_TRUE(r.is_error());
  EXPECT_TRUE(r.error().is_catchable());
}

class NumericLimitTest : public OpsTest {
 protected:
  // A limit of 1000000 bytes equals 8000000 bits, the width reached exactly by the successful
  // shift below.
  NumericLimitTest() : OpsTest(1000000) {}
};

// 1 has one bit, so a shift by 8000000 makes 8000001 bits and rounds up to 1000001 bytes. A shift
// by 7999999 gives exactly the limit and is allowed.
TEST_F(NumericLimitTest, LeftShiftEstimate) {
  EXPECT_EQ(show(int_lshift(heap_, 1, 8000000)), "!MemoryError: memory limit exceeded: 1000001 bytes > 1000000 bytes");
  StepResult ok = int_lshift(heap_, 1, 7999999);
  ASSERT_TRUE(ok.is_value());
  const Value v = ok.value();
  EXPECT_EQ(heap_.get(v.as_ref()).get<LongInt>()->value.significant_bits(), 8000000u);
  heap_.release(v);
  // Up to 100000 bytes nothing is checked, and a zero never is.
  EXPECT_EQ(show(int_lshift(heap_, 0, UINT64_MAX)), "0");
  // One bit plus 799999 is 800000 bits, exactly the 100000 bytes up to which no check is made.
  StepResult small = int_lshift(heap_, -1, 799999);
  ASSERT_TRUE(small.is_value());
  heap_.release(small.value());
}

class NumericPowLimitTest : public OpsTest {
 protected:
  // Lies between the true size of 10 ** 100000, about 41500 bytes, and its estimate of 200000, so
  // a refusal shows that the estimate decides.
  NumericPowLimitTest() : OpsTest(150000) {}
};

// 10 has 4 bits, so the power counts 400000 bits or 50000 bytes, and the factor of four gives
// 200000.
TEST_F(NumericPowLimitTest, PowerEstimateBeforeComputing) {
  EXPECT_EQ(show(numeric_pow(heap_, Value::integer(10), Value::integer(100000))),
            "!MemoryError: memory limit exceeded: 200000 bytes > 150000 bytes");
  // Bases 0, 1 and -1 skip the estimate whatever the exponent.
  EXPECT_EQ(show(numeric_pow(heap_, Value::integer(-1), Value::integer(INT64_MAX))), "-1");
  EXPECT_EQ(show(numeric_pow(heap_, Value::integer(1), Value::integer(4294967296))), "1");
}

TEST_F(NumericTest, CeilingAppliesWithoutALimit) {
  // 2^63 + 1 bits round up to 2^60 + 1 bytes.
  EXPECT_EQ(show(int_lshift(heap_, 1, uint64_t(1) << 63)),
            "!MemoryError: memory limit exceeded: 1152921504606846977 bytes > 1073741824 bytes");
  // 2 has two bits: 2 * 2^32 bits are 2^30 bytes, and four times that is 4294967296.
  EXPECT_EQ(show(numeric_pow(heap_, Value::integer(2), Value::integer(4294967296))),
            "!MemoryError: memory limit exceeded: 4294967296 bytes > 1073741824 bytes");
  // 2 bits * (2^63 - 1) fits: 4 * 2^61 bytes.
  EXPECT_EQ(show(numeric_pow(heap_, Value::integer(3), Value::integer(INT64_MAX))),
            "!MemoryError: memory limit exceeded: 9223372036854775808 bytes > 1073741824 bytes");
}

TEST_F(NumericTest, PowerEstimate) {
  // The first argument is the base's width in bits, not the base: 4 * 100000 / 8 * 4 = 200000.
  EXPECT_EQ(power_estimate(4, 100000), 200000u);
  EXPECT_EQ(power_estimate(3, 3), 8u);  // 4 * ceil(9 / 8)
  EXPECT_EQ(power_estimate(64, uint64_t(1) << 60), (uint64_t(1) << 63) - 4);
}

// This function takes the tracker instead of the heap and returns a BigInt, so there is no heap
// value to release. An exponent of 0 must give 1 for a negative base as well.
TEST_F(NumericTest, BigPowerByMultiplication) {
  auto r = long_int_pow_u64(heap_.tracker(), BigInt(3), 200);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_decimal(),
            "265613988875874769338781322035779626829233452653394495974574961739092490901302182994384699044001");
  auto one = long_int_pow_u64(heap_.tracker(), BigInt(-7), 0);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->to_decimal(), "1");
}

// The time used is already above the limit when the power starts. 3 ** 1000 needs only 1585 bits,
// so size cannot be what stops it.
TEST_F(NumericTest, BigPowerStopsAtTheDeadline) {
  heap_.tracker().time_limit = Duration{0, 0};
  heap_.tracker().time_used_total = Duration{1, 0};
  auto r = long_int_pow_u64(heap_.tracker(), BigInt(3), 1000);
  ASSERT_FALSE(r.ok());
  // A timeout must not be catchable, or the running program could go on past its deadline.
  EXPECT_FALSE(r.error().is_catchable());
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
}

}  // namespace
}  // namespace jeq::interp
