// The math module: count forms and conversions, the float functions with
// their domain and range refusals, the integer functions, and the special
// functions, through whole programs.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// err(f) gives str(e) of the exceptions the math functions raise.
std::string with_err(const std::string& body) {
  // Only the message is returned, so these tests pin the wording and not the exception's type. The
  // lambda given to err delays the attribute lookup as well as the call, which is how a missing
  // function such as math.fsum can be caught here.
  return "import math\n"
         "def err(f):\n"
         "    try:\n"
         "        return f()\n"
         "    except (ValueError, TypeError, OverflowError, ZeroDivisionError, AttributeError) as e:\n"
         "        return str(e)\n" +
         body;
}

// Results at the edge of 64 bits are compared digit by digit. isqrt(10**18 - 1) must be 999999999:
// a plain floating-point root would round the argument up to 10**18 and give 1000000000.
// ceil(-0.5) is the int 0, without the sign a float would keep.
TEST(Math, IntegerResults) {
  // comb(66, 33) still fits in a signed 64-bit integer and comb(67, 33) does not, just as 20! fits
  // and 21! does not. lcm goes further: 2**63 - 1 and 2 give 2**64 - 2, while 2**32 and 2**32 + 1
  // would give 2**64 + 2**32 and overflow. lcm ends at a zero, so lcm(0, 'x') is 0 but lcm('x', 0)
  // is refused. perm with one argument is the factorial, whose message it uses for -1, yet
  // perm(21) reports its own overflow.
  expect_programs({
      {"import math\n(math.isqrt(10**18 - 1), math.comb(66, 33), math.perm(5, 2), math.gcd(-12, 18), "
       "math.lcm(9223372036854775807, 2), math.floor(1e20), math.remainder(7.0, 2.0), math.modf(-3.5), math.gamma(13), "
       "math.ulp(1.7976931348623157e308))",
       "ok (999999999, 7219428434016265740, 20, 6, 18446744073709551614, 100000000000000000000, -1.0, (-0.5, -3.0), "
       "479001600.0, 1.99584030953472e+292)"},
      {"import math\n(math.floor(-0.5), math.ceil(-0.5), math.trunc(-1.7), math.floor(True), math.ceil(7), "
       "math.trunc(-1e19), math.isqrt(0), math.isqrt(15), math.isqrt(16), math.isqrt(9223372036854775807), "
       "math.factorial(0), math.factorial(False), math.factorial(20), math.gcd(), math.gcd(0, 0), "
       "math.gcd(-9223372036854775807 - 1), math.gcd(-9223372036854775807 - 1, 0, True), math.lcm(), math.lcm(-3, 4), "
       "math.lcm(0, 'x'), math.comb(5, 2), math.comb(2, 5), math.comb(10, 0), math.perm(5), math.perm(5, 0), "
       "math.perm(2, 5), math.perm(20))",
       "ok (-1, 0, -1, 1, 7, -10000000000000000000, 0, 3, 4, 3037000499, 1, 1, 2432902008176640000, 0, 0, "
       "9223372036854775808, 1, 1, 12, 0, 10, 0, 1, 120, 1, 0, 2432902008176640000)"},
      {with_err(
           "[err(lambda: math.floor(float('inf'))), err(lambda: math.ceil(float('nan'))), err(lambda: math.floor('3')),"
           " err(lambda: math.trunc('3')), err(lambda: math.floor(2**70)), err(lambda: math.isqrt(-1)),"
           " err(lambda: math.isqrt(4.0)), err(lambda: math.factorial(21)), err(lambda: math.factorial(-1)),"
           " err(lambda: math.factorial(5.0)), err(lambda: math.gcd(4, x=2)), err(lambda: math.gcd(2**64)),"
           " err(lambda: math.lcm('x', 0)), err(lambda: math.lcm(2**32, 2**32 + 1)), err(lambda: math.comb(67, 33)),"
           " err(lambda: math.comb(-1, 0)), err(lambda: math.comb(1, -1)), err(lambda: math.perm(-1)),"
           " err(lambda: math.perm(-1, 1)), err(lambda: math.perm(1, -1)), err(lambda: math.perm(21)),"
           " err(lambda: math.comb(1))]"),
       "ok ['cannot convert float infinity to integer', 'cannot convert float NaN to integer', "
       "'must be real number, not str', \"type str doesn't define __trunc__ method\", 'must be real number, not int', "
       "'isqrt() argument must be nonnegative', \"'float' object cannot be interpreted as an integer\", "
       "'int too large to convert to factorial', 'factorial() not defined for negative values', "
       "\"'float' object cannot be interpreted as an integer\", 'math.gcd() takes no keyword arguments', "
       "\"'int' object cannot be interpreted as an integer\", \"'str' object cannot be interpreted as an integer\", "
       "'integer overflow in lcm', 'integer overflow in comb', 'n must be a non-negative integer', "
       "'k must be a non-negative integer', 'factorial() not defined for negative values', "
       "'n must be a non-negative integer', 'k must be a non-negative integer', 'integer overflow in perm', "
       "'math.comb expected 2 arguments, got 1']"},
  });
}

// The refused value is printed as a float, so sqrt(-1) reports -1.0. Its text differs from repr:
// the exponent has no plus sign and no padding zero, as in -1e16 and -2.5e-7, and -1e15 is still
// written out in full.
TEST(Math, CountFormsConversionsAndMessages) {
  // math.floor(x=1) is counted as zero arguments given, since keywords do not count as positional
  // ones. log(10, 1) divides by log(1), which is 0. asin accepts both ends of -1 to 1 while atanh
  // refuses them. With rel_tol=0.2, isclose(1.0, 1.1) allows a difference of 0.2 * 1.1 = 0.22,
  // more than the actual 0.1. A NaN tolerance is not negative, so it is accepted and the
  // comparison gives False.
  expect_programs({
      {with_err("[err(lambda: math.sqrt(-1e16)), err(lambda: math.sqrt(-1e15)), err(lambda: math.log(10, 1)),"
                " err(lambda: math.factorial(21)), err(lambda: math.comb(67, 33)), err(lambda: math.floor()),"
                " err(lambda: math.pow(2)), err(lambda: math.sqrt(2**64)), err(lambda: math.sqrt(4, x=1))]"),
       "ok ['expected a nonnegative input, got -1e16', 'expected a nonnegative input, got -1000000000000000.0', "
       "'division by zero', 'int too large to convert to factorial', 'integer overflow in comb', "
       "'math.floor() takes exactly one argument (0 given)', 'math.pow expected 2 arguments, got 1', "
       "'must be real number, not int', 'math.sqrt() takes no keyword arguments']"},
      {with_err(
           "[err(lambda: math.log()), err(lambda: math.log(1, 2, 3)), err(lambda: math.floor(x=1)),"
           " err(lambda: math.isfinite(1, 2)), err(lambda: math.sqrt('4')), err(lambda: math.log1p(-1e20)),"
           " err(lambda: math.acosh(0.5)), err(lambda: math.sin(float('inf'))), err(lambda: math.asin(2)),"
           " err(lambda: math.atanh(1)), err(lambda: math.sqrt(-2.5e-7)), err(lambda: math.sqrt(-5e-324)),"
           " err(lambda: math.acos(-1.7976931348623157e308)), err(lambda: math.sqrt(-1)), err(lambda: math.sqrt(-0.5)),"
           " err(lambda: math.fsum([0.1])), err(lambda: math.ldexp(1.0, 2.0)), err(lambda: math.perm()),"
           " err(lambda: math.perm(1, 2, 3))]"),
       "ok ['math.log expected at least 1 argument, got 0', 'math.log expected at most 2 arguments, got 3', "
       "'math.floor() takes exactly one argument (0 given)', 'math.isfinite() takes exactly one argument (2 given)', "
       "'must be real number, not str', 'expected argument value > -1, got -1e20', "
       "'expected argument value not less than 1, got 0.5', 'expected a finite input, got inf', "
       "'expected a number in range from -1 up to 1, got 2.0', 'expected a number between -1 and 1, got 1.0', "
       "'expected a nonnegative input, got -2.5e-7', 'expected a nonnegative input, got -5e-324', "
       "'expected a number in range from -1 up to 1, got -1.7976931348623157e308', "
       "'expected a nonnegative input, got -1.0', 'expected a nonnegative input, got -0.5', "
       "\"module 'math' has no attribute 'fsum'\", \"'float' object cannot be interpreted as an integer\", "
       "'math.perm expected at least 1 argument, got 0', 'math.perm expected at most 2 arguments, got 3']"},
      {with_err("[err(lambda: math.isclose(1, 2, rel_tol=-1)), err(lambda: math.isclose(1, 2, 3)),"
                " err(lambda: math.isclose(1)), err(lambda: math.isclose(1, 2, tol=1)),"
                " err(lambda: math.isclose('a', 1)), math.isclose(1.0, 1.0 + 1e-10), math.isclose(1.0, 1.1),"
                " math.isclose(1.0, 1.1, rel_tol=0.2), math.isclose(0.0, 1e-12, abs_tol=1e-9),"
                " math.isclose(float('inf'), float('inf')), math.isclose(float('nan'), float('nan')),"
                " math.isclose(b=1, a=1.0), math.isclose(1, 2, rel_tol=float('nan'))]"),
       "ok ['tolerances must be non-negative', 'isclose expected at most 2 arguments, got 3', "
       "\"isclose() missing 1 required positional argument: 'b'\", \"isclose() got an unexpected keyword argument "
       "'tol'\", "
       "'must be real number, not str', True, False, True, True, True, False, True, False]"},
  });
}

// Signed zeros and infinities are part of the expected text: sqrt(-0.0) passes the domain check
// and keeps its sign. remainder rounds the quotient to the nearest integer and ties to even, so
// 5.0 and 2.0 have a quotient of 2.5, rounded to 2, which leaves 1.0. fmod keeps the sign of its
// first argument, so -7 and 3 give -1.0.
TEST(Math, FloatFunctions) {
  // The exponent 2**40 - 2**41 is -(2**40), whose low 32 bits are all zero: cut down to an int it
  // would leave 3.0 instead of the expected 0.0. frexp(5e-324) takes apart the smallest subnormal,
  // 2**-1074, as 0.5 times 2**-1073. Underflow gives 0.0 while overflow is an error, as in
  // ldexp(1.0, 1024). log checks its value before it looks at the base, so log(-1, 'x') complains
  // about the -1.
  expect_programs({
      {"import math\n(math.sqrt(True), math.sqrt(4), math.sqrt(-0.0), math.cbrt(-27), math.exp(float('-inf')), "
       "math.exp(float('inf')), math.exp2(10), math.expm1(0), math.log(math.e), math.log(8, 2), math.log2(1024), "
       "math.log10(1000), math.log1p(0), math.fabs(-2), math.isnan(float('nan')), math.isinf(-float('inf')), "
       "math.isfinite(1e308), math.copysign(1, -0.0), math.atan2(1, 1) == math.pi / 4, math.degrees(math.pi), "
       "math.radians(180) == math.pi, math.sin(float('nan')), math.asinh(0.0), math.asinh(-0.0), math.atanh(0.5), "
       "math.acosh(1), math.tanh(float('inf')))",
       "ok (1.0, 2.0, -0.0, -3.0000000000000004, 0.0, inf, 1024.0, 0.0, 1.0, 3.0, 10.0, 3.0, 0.0, 2.0, True, True, "
       "True, -1.0, True, "
       "180.0, True, nan, 0.0, -0.0, 0.5493061443340548, 0.0, 1.0)"},
      {"import math\n(math.pow(float('nan'), 0.0), math.pow(2, 0.5), math.pow(float('inf'), -1), math.fmod(5.0, "
       "float('inf')), "
       "math.fmod(-7, 3), math.remainder(5.0, 2.0), math.remainder(3.0, float('inf')), math.remainder(1, "
       "float('nan')), "
       "math.nextafter(0.0, -1.0), math.nextafter(1.0, 1.0), math.ulp(0.0), math.ulp(1.0), math.ulp(float('-inf')), "
       "math.ulp(float('nan')), math.modf(float('inf')), math.modf(float('-inf')), math.modf(0.5), math.frexp(0.0), "
       "math.frexp(8.0), math.frexp(float('inf')), math.frexp(5e-324), math.ldexp(1.0, -1100), "
       "math.ldexp(float('inf'), 5), "
       "math.ldexp(3, 2**40 - 2**41))",
       "ok (1.0, 1.4142135623730951, 0.0, 5.0, -1.0, 1.0, 3.0, nan, -5e-324, 1.0, 5e-324, 2.220446049250313e-16, inf, "
       "nan, (0.0, inf), (-0.0, -inf), (0.5, 0.0), (0.0, 0), (0.5, 4), (inf, 0), (0.5, -1073), 0.0, inf, 0.0)"},
      {with_err(
           "[err(lambda: math.exp(1000)), err(lambda: math.cosh(1000)), err(lambda: math.log(0)),"
           " err(lambda: math.log(10, -2)), err(lambda: math.log(-1, 'x')), err(lambda: math.pow(0.0, -1.0)),"
           " err(lambda: math.pow(-8.0, 1/3)), err(lambda: math.pow(10.0, 400.0)), err(lambda: math.fmod(1.0, 0.0)),"
           " err(lambda: math.fmod(float('inf'), 2.0)), err(lambda: math.remainder(1.0, 0.0)),"
           " err(lambda: math.remainder(float('inf'), 1.0)), err(lambda: math.ldexp(1.0, 1024)),"
           " err(lambda: math.log2(0)), err(lambda: math.log10(-1)), err(lambda: math.pow('2', 1)),"
           " err(lambda: math.atan2(1, 'x')), err(lambda: math.log(2, 2**70))]"),
       "ok ['math range error', 'math range error', 'expected a positive input', 'expected a positive input', "
       "'expected a positive input', 'math domain error', 'math domain error', 'math range error', 'math domain "
       "error', "
       "'math domain error', 'math domain error', 'math domain error', 'math range error', 'expected a positive "
       "input', "
       "'expected a positive input', 'must be real number, not str', 'must be real number, not str', "
       "'must be real number, not int']"},
  });
}

// asinh and acosh stay finite up to the largest float, where their sums
// of two halves would overflow.
TEST(Math, InverseHyperbolicFunctionsNearTheTopOfTheRange) {
  // For arguments this large both functions equal log(x) + log(2) to double precision, which is
  // why each pair agrees. For the largest float m that is 709.7827 + 0.6931 = 710.4759, although 2
  // * m itself is not representable. 8.98e307 lies just below m / 2 and 1e308 above it, so the
  // values cover both sides of the point where doubling overflows. asinh(-x) must mirror asinh(x)
  // exactly.
  expect_programs({
      {"import math\nm = 1.7976931348623157e308\n[(math.asinh(x), math.acosh(x), math.asinh(-x)) for x in "
       "(1e300, 8.98e307, m / 2, 1e308, m)]",
       "ok [(691.4686750787737, 691.4686750787737, -691.4686750787737), "
       "(709.7817706120461, 709.7817706120461, -709.7817706120461), "
       "(709.782712893384, 709.782712893384, -709.782712893384), "
       "(709.889355822726, 709.889355822726, -709.889355822726), "
       "(710.4758600739439, 710.4758600739439, -710.4758600739439)]"},
  });
}

// gamma(0.5) is the square root of pi and is compared with a tolerance, because its last digit may
// vary. gamma(-200.5) is too small for a double and ends as -0.0: between -201 and -200 the
// function is negative, and the sign survives the underflow.
TEST(Math, SpecialFunctions) {
  // gamma refuses zero and the negative integers, and the message keeps the sign of the zero.
  // Negative infinity is refused by gamma but gives inf in lgamma. Range errors come from both
  // ends: gamma(172.0) would be 171!, about 1.24e309, and gamma(5e-324) is close to 1 / 5e-324. An
  // int as large as 2**70 is refused by erf, although a double could hold it.
  expect_programs({
      {"import math\n(math.gamma(5), abs(math.gamma(0.5) - math.sqrt(math.pi)) < 1e-15, round(math.gamma(-1.5), 3), "
       "math.gamma(float('inf')), math.gamma(float('nan')), math.gamma(-200.5), math.lgamma(1), math.lgamma(2), "
       "math.lgamma(float('-inf')), math.erf(0), math.erfc(0), math.erf(float('-inf')), math.erfc(float('-inf')), "
       "math.erf(float('inf')), math.erfc(float('inf')))",
       "ok (24.0, True, 2.363, inf, nan, -0.0, 0.0, 0.0, inf, 0.0, 1.0, -1.0, 2.0, 1.0, 0.0)"},
      {with_err("[err(lambda: math.gamma(0)), err(lambda: math.gamma(-0.0)), err(lambda: math.gamma(-2)),"
                " err(lambda: math.gamma(float('-inf'))), err(lambda: math.gamma(172.0)), err(lambda: math.lgamma(-3)),"
                " err(lambda: math.lgamma(0)), err(lambda: math.lgamma(1e308)), err(lambda: math.erf(2**70)),"
                " err(lambda: math.gamma(5e-324))]"),
       "ok ['expected a noninteger or positive integer, got 0.0', 'expected a noninteger or positive integer, got "
       "-0.0', "
       "'expected a noninteger or positive integer, got -2.0', 'expected a noninteger or positive integer, got -inf', "
       "'math range error', 'expected a noninteger or positive integer, got -3.0', "
       "'expected a noninteger or positive integer, got 0.0', 'math range error', 'must be real number, not int', "
       "'math range error']"},
  });
}

// (unit) gamma of 1 to 23 is exactly the factorial of one less, as the
// nearest double; the C library's tgamma is off in the last place for some.
TEST(Math, GammaOfSmallIntegersIsTheExactFactorial) {
  // f holds the factorial of n - 1 when it is compared and is multiplied by n afterwards, so the
  // order of the two statements in the loop matters. The range ends at 23 because 22! is the last
  // factorial a double holds exactly: without its 19 factors of two it is about 2.1e15, below
  // 2**53, whereas 23! would need more bits.
  expect_programs({
      {"import math\nf = 1\nout = []\nfor n in range(1, 24):\n    out.append(math.gamma(n) == float(f))\n"
       "    f *= n\n(out.count(True), math.gamma(23.0))",
       "ok (23, 1.1240007277776077e+21)"},
  });
}

}  // namespace
}  // namespace jeq::interp
