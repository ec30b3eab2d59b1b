/*
 * Checks operators whose left or right operand is a heap big integer, together with conversion to
 * double, shift counts, negation and the size estimates that refuse huge results. The table turns
 * operand texts into values, sends them through apply, which picks the heap step for the side
 * holding the big integer, and compares the printed outcome. Two derived fixtures run size checks
 * under small byte limits, one byte or a few steps either side of the edge. Where a test needs the
 * bits or value of a result, it calls the operation directly and releases the heap value
 * afterwards.
 */
#include <cstdlib>
#include <string>

#include "interp/ops/long_int.h"
#include "ops_test_util.h"

namespace jeq::interp {
namespace {

using testing::OpsTest;

// One operator applied to two operands given as text. At least one operand must be a big integer,
// written with a leading L, because apply has no step to choose for a pair without one.
struct Row {
  BinaryOp op;
  const char* left;
  const char* right;
  // The printed outcome, where the form matters as much as the number. A leading L means that the
  // result is still a heap big integer, and its absence that it went back to a plain integer: 2^63
  // - 1 is expected as 9223372036854775807, but 2^64 - 1 as L18446744073709551615. NotHandled
  // stands for a pair the step declines, as with a float in a shift, and errors appear as type and
  // message.
  const char* expected;
};

// Fixture for big integer operands, run with no memory limit unless a derived fixture passes one.
// The two apply overloads let a test give either ready values or a table row.
class LongIntTest : public OpsTest {
 protected:
  // The default argument lets TEST_F build the fixture without arguments, while the derived limit
  // fixtures pass a number of bytes through the same constructor.
  explicit LongIntTest(std::optional<uint64_t> limit = std::nullopt) : OpsTest(limit) {}

  // The heap step that owns the pair: the left big integer's, else the
  // right one's reflected form.
  std::string apply(BinaryOp op, const Value& l, const Value& r) {
    // The left side is tried first, so a pair of two big integers takes the direct form, with the
    // right one passed on as an ordinary operand. The reflected form is reached only when the left
    // operand is not a big integer.
    if (const BigInt* b = heap_long_int(heap_, l)) return show(long_int_step(op, false)(heap_, *b, r));
    const BigInt* b = heap_long_int(heap_, r);
    EXPECT_NE(b, nullptr);
    // The big integer is still the first argument here although it is the right operand, so the
    // true flag is what keeps the order of the expression. For 1 - L9223372036854775809 the step
    // gets the big integer and then 1, and must give -9223372036854775808, not the positive 2^63
    // that the swapped subtraction would give.
    return show(long_int_step(op, true)(heap_, *b, l));
  }
  // Both texts become heap or immediate values before the dispatch above, so a row exercises the
  // same path as a direct call with values.
  std::string apply(const Row& row) { return apply(row.op, operand(row.left), operand(row.right)); }
};

// Expected texts are those of the reference interpreter, except that floats
// never raise (a big integer beyond the double range is an infinity) and a
// float meets a big integer only in +, -, *, / and a float exponent.
constexpr Row kRows[] = {
    {BinaryOp::Mod, "L18446744073709551616", "-3", "-2"},
    {BinaryOp::FloorDiv, "L-18446744073709551616", "3", "-6148914691236517206"},
    {BinaryOp::TrueDiv, "L18446744073709551616", "2", "9.223372036854776e+18"},
    {BinaryOp::TrueDiv,
     "L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     "1", "inf"},
    {BinaryOp::TrueDiv, "1",
     "L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     "0.0"},
    {BinaryOp::TrueDiv,
     "L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     "L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     "nan"},
    {BinaryOp::Pow, "L18446744073709551616", "0.5", "4294967296.0"},
    {BinaryOp::Pow, "L-18446744073709551616", "0.5", "nan"},
    {BinaryOp::RShift, "-5", "L18446744073709551616", "-1"},
    {BinaryOp::RShift, "5", "L18446744073709551616", "0"},
    {BinaryOp::RShift, "5", "L-18446744073709551616", "ValueError: negative shift count"},
    {BinaryOp::RShift, "L18446744073709551616", "1", "L9223372036854775808"},
    {BinaryOp::RShift, "L36893488147419103232", "3", "4611686018427387904"},
    {BinaryOp::RShift, "L-18446744073709551616", "1", "-9223372036854775808"},
    {BinaryOp::RShift, "L-18446744073709551617", "1", "L-9223372036854775809"},
    {BinaryOp::RShift, "L-18446744073709551617", "L18446744073709551616",
     "OverflowError: Python int too large to convert to C ssize_t"},
    {BinaryOp::RShift, "L-18446744073709551617", "True", "L-9223372036854775809"},
    {BinaryOp::RShift, "L18446744073709551616", "1.0", "NotHandled"},
    {BinaryOp::And, "L18446744073709551616", "-1", "L18446744073709551616"},
    {BinaryOp::Or, "L-18446744073709551616", "1", "L-18446744073709551615"},
    {BinaryOp::Xor, "L18446744073709551616", "L18446744073709551616", "0"},
    {BinaryOp::And, "L18446744073709551616", "True", "0"},
    {BinaryOp::Xor, "L-18446744073709551617", "-1", "L18446744073709551616"},
    {BinaryOp::Pow, "-1", "L1180591620717411303425", "-1"},
    {BinaryOp::Pow, "1", "L1180591620717411303424", "1"},
    {BinaryOp::Pow, "0", "L1180591620717411303424", "0"},
    {BinaryOp::Pow, "0", "L-18446744073709551616", "ZeroDivisionError: zero to a negative power"},
    {BinaryOp::Pow, "L18446744073709551616", "0", "1"},
    {BinaryOp::Pow, "L18446744073709551616", "2", "L340282366920938463463374607431768211456"},
    {BinaryOp::Pow, "L18446744073709551616", "True", "L18446744073709551616"},
    {BinaryOp::Pow, "L18446744073709551616", "False", "1"},
    {BinaryOp::Pow, "L18446744073709551616", "-1", "5.421010862427522e-20"},
    {BinaryOp::Pow, "2",
     "L-"
     "11481306952742545242328332011776819840223177020886952004776427368257662613923703138566594863165062699184459646389"
     "87462773447118960863055331425931356166653185391299891453122800006887791482400448714289269900634862447816154636463"
     "88363947317026040466353970904996558162398808944629605623311649536164221970332681344168908984458505602379484807914"
     "05890093477650042900271670662583052200813223628129176126788331720659899539641812702177985840404215985318325154088"
     "94339020919205549577835896720391600819572166305827553804255837260155283487864194320545089152757838826251754355288"
     "00822842770817965453762184851149029376",
     "OverflowError: int too large to convert to float"},
    {BinaryOp::Pow,
     "L1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000000000000000000000000000000000000000000000000000000000",
     "-1", "0.0"},
    {BinaryOp::Pow, "2", "L-18446744073709551616", "0.0"},
    {BinaryOp::Mod, "L18446744073709551616", "True", "0"},
    {BinaryOp::FloorDiv, "L18446744073709551616", "True", "L18446744073709551616"},
    {BinaryOp::Mod, "L18446744073709551616", "False", "ZeroDivisionError: division by zero"},
    {BinaryOp::FloorDiv, "L18446744073709551616", "False", "ZeroDivisionError: division by zero"},
    {BinaryOp::FloorDiv, "L18446744073709551616", "0", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "L18446744073709551616", "0.0", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "L18446744073709551616", "False", "ZeroDivisionError: division by zero"},
    {BinaryOp::TrueDiv, "L18446744073709551616", "True", "1.8446744073709552e+19"},
    {BinaryOp::FloorDiv, "7", "L18446744073709551616", "0"},
    {BinaryOp::FloorDiv, "-7", "L18446744073709551616", "-1"},
    {BinaryOp::FloorDiv, "True", "L18446744073709551616", "0"},
    {BinaryOp::Mod, "-7", "L18446744073709551616", "L18446744073709551609"},
    {BinaryOp::Mod, "7", "L-18446744073709551616", "L-18446744073709551609"},
    {BinaryOp::Mod, "L18446744073709551617", "L18446744073709551616", "1"},
    {BinaryOp::Mul, "L18446744073709551616", "L18446744073709551616", "L340282366920938463463374607431768211456"},
    {BinaryOp::Mul, "L18446744073709551616", "-1", "L-18446744073709551616"},
    {BinaryOp::Mul, "L18446744073709551616", "True", "L18446744073709551616"},
    {BinaryOp::Mul, "L18446744073709551616", "False", "0"},
    {BinaryOp::Mul, "L18446744073709551616", "0.5", "9.223372036854776e+18"},
    {BinaryOp::Sub, "L18446744073709551616", "1", "L18446744073709551615"},
    {BinaryOp::Sub, "L9223372036854775808", "1", "9223372036854775807"},
    {BinaryOp::Sub, "1", "L9223372036854775809", "-9223372036854775808"},
    {BinaryOp::Sub, "L18446744073709551616", "0.5", "1.8446744073709552e+19"},
    {BinaryOp::Sub, "0.5", "L18446744073709551616", "-1.8446744073709552e+19"},
    {BinaryOp::Add, "L18446744073709551616", "0.5", "1.8446744073709552e+19"},
    {BinaryOp::Add,
     "L1358298529049385849277351428359266778603493846931744549748519669727813092754241848720539208320756059229857826295"
     "38473834750387255432349299711555483428006287218857634994063903317828641441646807307668371605262231765127984357721"
     "29956553355286032203080380775759732320198985094884004069116123084147875437183658467465148948790552744165376",
     "1.0", "inf"},
    {BinaryOp::Add,
     "L-"
     "13582985290493858492773514283592667786034938469317445497485196697278130927542418487205392083207560592298578262953"
     "84738347503872554323492997115554834280062872188576349940639033178286414416468073076683716052622317651279843577212"
     "9956553355286032203080380775759732320198985094884004069116123084147875437183658467465148948790552744165376",
     "1.0", "-inf"},
    {BinaryOp::Add, "True", "L18446744073709551616", "L18446744073709551617"},
    {BinaryOp::Add, "L18446744073709551616", "-1", "L18446744073709551615"},
    {BinaryOp::Add, "L-9223372036854775809", "1", "-9223372036854775808"},
    {BinaryOp::Add,
     "L1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
     "92887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622"
     "842914819860834936475292719074168444365510704342711559699508093042880177904174497792",
     "0.0", "inf"},
    {BinaryOp::Add,
     "L1797693134862315807937289714053034150799341327100378269361737789804449682927647509466490179775872070963302864166"
     "92887910946555547851940402630657488671505820681908902000708383676273854845817711531764475730270069855571366959622"
     "842914819860834936475292719074168444365510704342711559699508093042880177904174497791",
     "0.0", "1.7976931348623157e+308"},
    {BinaryOp::Add,
     "L1797693134862315708145274237317043567980705675258449965989174768031572607800285387605895586327668781715404589535"
     "14382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903"
     "222948165808559332123348274797826204144723168738177180919299881250404026184124858368",
     "0.0", "1.7976931348623157e+308"},
    {BinaryOp::TrueDiv, "L18446744073709551617", "1", "1.8446744073709552e+19"},
    {BinaryOp::LShift, "1", "L-18446744073709551616", "ValueError: negative shift count"},
    {BinaryOp::LShift, "L18446744073709551616", "3", "L147573952589676412928"},
    {BinaryOp::LShift, "L18446744073709551616", "0", "L18446744073709551616"},
    {BinaryOp::LShift, "L-18446744073709551616", "1", "L-36893488147419103232"},
    {BinaryOp::TrueDiv, "2.5", "L18446744073709551616", "1.3552527156068805e-19"},
    {BinaryOp::TrueDiv, "True", "L18446744073709551616", "5.421010862427522e-20"},
    {BinaryOp::Pow, "L18446744073709551616", "2.0", "3.402823669209385e+38"},
    {BinaryOp::Pow, "2.0", "L18446744073709551616", "NotHandled"},
    {BinaryOp::Mod, "1.5", "L18446744073709551616", "NotHandled"},
    {BinaryOp::FloorDiv, "L18446744073709551616", "1.5", "NotHandled"},
    {BinaryOp::And, "L18446744073709551616", "1.0", "NotHandled"},
    {BinaryOp::LShift, "L18446744073709551616", "1.0", "NotHandled"},
    {BinaryOp::Mod, "L18446744073709551616", "1.5", "NotHandled"},
    {BinaryOp::Pow, "2", "L1180591620717411303424", "OverflowError: exponent too large"},
    {BinaryOp::LShift, "1", "L18446744073709551616", "OverflowError: Python int too large to convert to C ssize_t"},
    {BinaryOp::LShift, "0", "L18446744073709551616", "OverflowError: Python int too large to convert to C ssize_t"},
    {BinaryOp::LShift, "L18446744073709551616", "L18446744073709551616",
     "OverflowError: Python int too large to convert to C ssize_t"},
    {BinaryOp::RShift, "L18446744073709551616", "L-18446744073709551616", "ValueError: negative shift count"},
    {BinaryOp::Pow, "L-18446744073709551616", "-1", "-5.421010862427522e-20"},
    {BinaryOp::Pow, "L18446744073709551616", "nan", "nan"},
    {BinaryOp::Mul, "L18446744073709551616", "None", "NotHandled"},
};

// The rows fix the rounding direction and sign rules. Floor division rounds down: -2^64 // 3 is
// -6148914691236517205.33..., hence -6148914691236517206. The remainder takes the divisor's sign:
// 2^64 leaves 1 over 3, so with -3 the result is 1 - 3 = -2, and -7 % 2^64 is 2^64 - 7. Right
// shifts also round down, so -(2^64 + 1) >> 1 is -2^63 - 1, which needs the big form again.
TEST_F(LongIntTest, TableOfResults) {
  // Two neighbouring Add rows mark the edge of the double range. The larger integer, 2^1024 -
  // 2^970, lies exactly halfway between the largest double and 2^1024; the tie goes to the even
  // side, which is out of range, so adding 0.0 gives inf. The integer one below it rounds down to
  // 1.7976931348623157e+308. Any change to the conversion that truncates or rounds ties away from
  // even shows up in one of these rows or in the rounding test below.
  for (const Row& row : kRows) {
    // None is not given to operand as text; the row is recognised by its string and the value is
    // made here. The continue matters, since the general check below would otherwise pass that
    // text to operand as well.
    if (std::string(row.right) == "None") {
      EXPECT_EQ(apply(row.op, operand(row.left), Value::none()), row.expected);
      continue;
    }
    // Power rows depend on the base before the size of the exponent: 1, 0 and -1 accept an
    // exponent of 2^70 or 2^70 + 1, with the parity deciding the sign for -1, whereas 2 ** 2^70 is
    // an OverflowError. A negative exponent moves to floats, so 2 ** -(2^64) is 0.0, but an
    // exponent that is itself beyond the double range raises instead. The message names the
    // operands and the operator's number because one loop covers the whole table.
    EXPECT_EQ(apply(row), row.expected) << row.left << " op" << int(row.op) << " " << row.right;
  }
}

// Calls big_to_double directly, so the rounding is seen without an arithmetic step around it. In
// units of 2^20, the tie at 2^53 + 1 lies between 2^53 and 2^53 + 2 and goes down to 2^53, while
// the tie at 2^53 + 3 goes up to 2^53 + 4. The negative case must mirror the positive one, and the
// long decimal is near the top of the range but still finite.
TEST_F(LongIntTest, FloatValueRoundsTiesToEven) {
  struct Case {
    const char* decimal;
    const char* expected;
  };
  // (2^53 + 1) * 2^20 is halfway between two doubles; one more unit breaks
  // the tie upwards, (2^53 + 3) * 2^20 rounds up to the even neighbour.
  const Case cases[] = {
      {"9444732965739291475968", "9.44473296573929e+21"},
      {"9444732965739291475969", "9.444732965739293e+21"},
      {"9444732965739293573120", "9.444732965739295e+21"},
      {"-9444732965739291475969", "-9.444732965739293e+21"},
      {"134826985114673693079697889309176855021348273420672992955072560868299506854125722349531357991805652015840085409"
       "903545018244092326610812466869635572979605593283325920068649113957226664700934570589589812214063754326628613011"
       "756847161105434832905620427872512883013439723679960434453859787228626517247218168102912",
       "1.348269851146737e+308"},
  };
  // float_repr prints the shortest text that identifies a double, so neighbouring doubles give
  // different strings and a text comparison is enough to catch an error of one unit in the last
  // place.
  for (const Case& c : cases) {
    EXPECT_EQ(float_repr(big_to_double(heap_.get(big(c.decimal).as_ref()).get<LongInt>()->value)), c.expected)
        << c.decimal;
  }
  BigInt huge(1);
  // GMP allows the same number as source and destination, so this turns 1 into 2^5000 in place.
  // That is far above 2^1024, so the conversion has to give an infinity, and after the negation
  // below one with the opposite sign.
  mpz_mul_2exp(big_mut(huge), huge.raw(), 5000);
  EXPECT_EQ(float_repr(big_to_double(huge)), "inf");
  mpz_neg(big_mut(huge), huge.raw());
  EXPECT_EQ(float_repr(big_to_double(huge)), "-inf");
}

// shift_count has three outcomes that callers must keep apart: a count, an empty optional for an
// operand that is no integer, and an error. The double dereference below first opens the result
// and then the optional.
TEST_F(LongIntTest, ShiftCount) {
  // 2^64 - 1 is the largest count that fits in 64 bits although it is already a big integer here.
  // One more, 2^64, appears in the table as an OverflowError for a left shift.
  auto n = shift_count(heap_, big("18446744073709551615"));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(**n, UINT64_MAX);
  auto t = shift_count(heap_, Value::boolean(true));
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(**t, 1u);
  auto f = shift_count(heap_, Value::floating(1.0));
  ASSERT_TRUE(f.ok());
  // A float succeeds with no count, which is distinct from failure; the table expects NotHandled
  // for shifts by 1.0, not an error.
  EXPECT_FALSE(f->has_value());
  // A negative count is an error rather than an empty optional, since the operand is of a valid
  // type but has a value no shift can use.
  EXPECT_FALSE(shift_count(heap_, Value::integer(-1)).ok());
}

// With no limit set, 2^30 = 1073741824 bytes still applies. Shifting 1 by 2^63 needs 2^63 + 1
// bits, or 2^60 + 1 bytes when rounded up, and must be refused before the number is built.
TEST_F(LongIntTest, CeilingAppliesWithoutALimit) {
  EXPECT_EQ(apply(BinaryOp::LShift, Value::integer(1), big("9223372036854775808")),
            "!MemoryError: memory limit exceeded: 1152921504606846977 bytes > 1073741824 bytes");
  // The 65 bits plus a count of 2^64 - 1 do not fit in 64 bits. The expected 2^61 bytes is what a
  // bit count held at UINT64_MAX gives when divided by 8 and rounded up; a sum that wrapped round
  // would be tiny and would pass the check.
  EXPECT_EQ(apply(BinaryOp::LShift, big("18446744073709551616"), big("18446744073709551615")),
            "!MemoryError: memory limit exceeded: 2305843009213693952 bytes > 1073741824 bytes");
  // The product of 65 bits and the exponent overflows too. The expected figure is four times the
  // rounded-up 2^61 bytes, that is 2^63.
  EXPECT_EQ(apply(BinaryOp::Pow, big("18446744073709551616"), big("18446744073709551615")),
            "!MemoryError: memory limit exceeded: 9223372036854775808 bytes > 1073741824 bytes");
}

// Compares two independent ways to the same number, so a slip in the order of squarings and
// multiplications cannot hide behind a wrong constant.
TEST_F(LongIntTest, LargePowerMatchesRepeatedProduct) {
  // 3 ** 1000 through the big power and through 1000 multiplications.
  BigInt expected(1);
  for (int i = 0; i < 1000; ++i) mpz_mul_ui(big_mut(expected), expected.raw(), 3);
  // The exponent is passed as a BigInt although it would fit in a plain integer, which takes the
  // route for big exponents with a value small enough to compute.
  StepResult r = long_int_pow_big(heap_, BigInt(3), BigInt(1000));
  ASSERT_TRUE(r.is_value());
  EXPECT_EQ(heap_.get(r.value().as_ref()).get<LongInt>()->value, expected);
  // This result does not go through keep, so the test gives up the reference itself, and only
  // after the comparison has read the stored number.
  heap_.release(r.value());
}

// Negation can cross the edge of the signed 64-bit range, which is not symmetric. 2^63 is a big
// integer, but its negative is the smallest plain integer and must lose the L form. -(2^63 + 1)
// becomes 2^63 + 1, which still does not fit, and 2^64 stays big with either sign.
TEST_F(LongIntTest, NegationNormalises) {
  EXPECT_EQ(text(keep(
                long_int_neg(heap_, heap_.get(big("9223372036854775808").as_ref()).get<LongInt>()->value).value())),
            "-9223372036854775808");
  EXPECT_EQ(text(keep(
                long_int_neg(heap_, heap_.get(big("18446744073709551616").as_ref()).get<LongInt>()->value).value())),
            "L-18446744073709551616");
  EXPECT_EQ(text(keep(
                long_int_neg(heap_, heap_.get(big("-9223372036854775809").as_ref()).get<LongInt>()->value).value())),
            "L9223372036854775809");
}

// Same helpers with a limit of 1000000 bytes, which is low enough for the exact edge to be reached
// by a shift that is really carried out.
class LongIntShiftLimitTest : public LongIntTest {
 protected:
  LongIntShiftLimitTest() : LongIntTest(1000000) {}
};

// The estimate adds the operand's bits to the count. 65 + 7999936 = 8000001 bits round up to
// 1000001 bytes and are refused, while one less gives exactly 1000000 bytes. A result equal to the
// limit is allowed, so the check must be "greater than".
TEST_F(LongIntShiftLimitTest, LeftShiftOfABigInteger) {
  const Value b = big("18446744073709551616");  // 65 bits
  EXPECT_EQ(apply(BinaryOp::LShift, b, Value::integer(7999936)),
            "!MemoryError: memory limit exceeded: 1000001 bytes > 1000000 bytes");
  StepResult ok = long_int_lshift(heap_, heap_.get(b.as_ref()).get<LongInt>()->value, Value::integer(7999935));
  ASSERT_TRUE(ok.is_value());
  heap_.release(ok.value());
  // The reflected shift of an Int goes through the same estimate.
  EXPECT_EQ(apply(BinaryOp::LShift, Value::integer(1), big("18446744073709551615")),
            "!MemoryError: memory limit exceeded: 2305843009213693952 bytes > 1000000 bytes");
}

// Uses 200000 bytes, so that an operand of 125001 bytes can exist while its square cannot.
class LongIntMulLimitTest : public LongIntTest {
 protected:
  LongIntMulLimitTest() : LongIntTest(200000) {}
};

// A product is estimated at the sum of both operands' bits. x has 1000001 bits, so x * x counts
// 2000002 bits, or 250001 bytes. With 3 the sum is 1000003 bits, about 125001 bytes, which passes.
TEST_F(LongIntMulLimitTest, ProductEstimate) {
  StepResult shifted = int_lshift(heap_, 1, 1000000);
  ASSERT_TRUE(shifted.is_value());
  // keep leaves the operand alive for both products below, so it is not released by hand as the
  // result is.
  const Value x = keep(shifted.value());
  EXPECT_EQ(apply(BinaryOp::Mul, x, x), "!MemoryError: memory limit exceeded: 250001 bytes > 200000 bytes");
  StepResult ok = long_int_mul(heap_, heap_.get(x.as_ref()).get<LongInt>()->value, Value::integer(3));
  ASSERT_TRUE(ok.is_value());
  // 3 * 2^1000000 has 1000002 bits, one fewer than the estimate: the sum of the operand widths is
  // an upper bound, not the exact size.
  EXPECT_EQ(heap_.get(ok.value().as_ref()).get<LongInt>()->value.significant_bits(), 1000002u);
  heap_.release(ok.value());
}

TEST_F(LongIntMulLimitTest, PowerAndFloorDivisionEstimates) {
  // A 66-bit base: 4 * ceil(66 * 6061 / 8) = 200016 bytes, while 6000 gives 198000.
  const Value base = big("36893488147419103232");
  EXPECT_EQ(apply(BinaryOp::Pow, base, Value::integer(6061)),
            "!MemoryError: memory limit exceeded: 200016 bytes > 200000 bytes");
  StepResult ok = long_int_pow(heap_, heap_.get(base.as_ref()).get<LongInt>()->value, Value::integer(6000));
  ASSERT_TRUE(ok.is_value());
  // The base is 2^65, so the power is 2^(65 * 6000), a one followed by 390000 zero bits. The
  // estimate is well above this because it uses 66 bits for the base and then a factor of four.
  EXPECT_EQ(heap_.get(ok.value().as_ref()).get<LongInt>()->value.significant_bits(), 65u * 6000 + 1);
  heap_.release(ok.value());
  // Floor division checks the dividend's size: 1600001 bits are 200001 bytes.
  BigInt wide(1);
  // The dividend is built with GMP in a local number. Making it with int_lshift under this limit
  // would already be refused, as its 200001 bytes are one too many.
  mpz_mul_2exp(big_mut(wide), wide.raw(), 1600000);
  EXPECT_EQ(show(long_int_floordiv(heap_, wide, Value::integer(3))),
            "!MemoryError: memory limit exceeded: 200001 bytes > 200000 bytes");
  // The same dividend is accepted by the remainder, whose result is smaller than the divisor.
  // 2^1600000 is 4^800000, and 4 leaves 1 over 3, so the answer is 1.
  EXPECT_EQ(show(long_int_mod(heap_, wide, Value::integer(3))), "1");
}

}  // namespace
}  // namespace jeq::interp
