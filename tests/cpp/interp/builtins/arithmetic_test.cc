// divmod, pow and round through whole programs.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// The quotient is floored and the remainder takes the divisor's sign: -7 by 2 gives -4 and -7 -
// (-8) = 1, while 7 by -2 gives -4 and 7 - 8 = -1. Dividing -2**63 by -1 gives 2**63, one more
// than a signed 64-bit integer holds, so the result must widen. A float paired with 2**70 is
// refused as an unsupported operand pair.
TEST(ArithmeticBuiltins, DivmodFloorsEveryPairOfNumbers) {
  expect_programs({
      {"(divmod(7, 2), divmod(-7, 2), divmod(7, -2), divmod(-2**63, -1), divmod(True, 2))",
       "ok ((3, 1), (-4, 1), (-4, -1), (9223372036854775808, 0), (0, 1))"},
      {"(divmod(7.5, 2), divmod(-7.5, 2), divmod(2**70, 3), divmod(-2**70, 2**65))",
       "ok ((3.0, 1.5), (-4.0, 0.5), (393530540239137101141, 1), (-32, 0))"},
      {"divmod(1, 0.0)", "ZeroDivisionError: division by zero"},
      {"divmod(1.0, 0)", "ZeroDivisionError: division by zero"},
      {"divmod(2**70, 0)", "ZeroDivisionError: division by zero"},
      {"divmod(1.5, 2**70)", "TypeError: unsupported operand type(s) for divmod(): 'float' and 'int'"},
      {"divmod('a', 1)", "TypeError: unsupported operand type(s) for divmod(): 'str' and 'int'"},
      {"divmod(1)", "TypeError: divmod expected 2 arguments, got 1"},
      {"divmod(1, 2, 3)", "TypeError: divmod expected 2 arguments, got 3"},
  });
}

// Bases -1, 0 and 1 have an answer however large the exponent is, with parity deciding the sign
// for -1; that is why pow(-1, 2**70) gives 1 while pow(2, 2**70) overflows. A negative exponent
// turns int operands into a float result, so pow(2, -2**70) underflows to 0.0. Keywords are
// refused even when the name is a real parameter, as in exp=3.
TEST(ArithmeticBuiltins, PowPowers) {
  expect_programs({
      {"(pow(2, 10), pow(2, -1), pow(0.0, -0.0), pow(-1, 2**40), pow(-1, 2**40 + 1), pow(2, 3, None), pow(2.0, -1074))",
       "ok (1024, 0.5, 1.0, 1, -1, 8, 5e-324)"},
      {"(pow(-1, 2**70), pow(0, 2**70), pow(1, 2**70 + 1), pow(2, -2**70))", "ok (1, 0, 1, 0.0)"},
      {"(pow(2, 63), type(pow(3, 39)), pow(2**64, 2), pow(2**64, -1))",
       "ok (9223372036854775808, <class 'int'>, 340282366920938463463374607431768211456, 5.421010862427522e-20)"},
      {"pow(0, -1)", "ZeroDivisionError: zero to a negative power"},
      {"pow(0.0, -1.0)", "ZeroDivisionError: zero to a negative power"},
      {"pow(2.0, 2**70)", "TypeError: unsupported operand type(s) for ** or pow(): 'float' and 'int'"},
      {"pow(2**70, 2.0)", "TypeError: unsupported operand type(s) for ** or pow(): 'int' and 'float'"},
      {"pow(2, 2**70)", "OverflowError: exponent too large"},
      {"pow(2**70, 2**70)", "OverflowError: exponent too large"},
      {"pow(2, exp=3)", "NotImplementedError: pow() does not yet support keyword arguments"},
      {"pow(2, 3, mod=5)", "NotImplementedError: pow() does not yet support keyword arguments"},
      {"pow()", "TypeError: pow() missing required argument 'base' (pos 1)"},
      {"pow(2)", "TypeError: pow() missing required argument 'exp' (pos 2)"},
      {"pow(1, 2, 3, 4)", "TypeError: pow() takes at most 3 arguments (4 given)"},
  });
}

// The result lies between zero and the modulus and shares its sign: 2**3 = 8 becomes 8 - 10 = -2
// for modulus -5, and 3**0 = 1 becomes 1 - 5 = -4. Modulus 1 or -1 gives 0 even for exponent 0. A
// zero modulus is reported before a negative exponent, as pow(2, -1, 0) shows.
TEST(ArithmeticBuiltins, ModularPowTakesTheModulusSign) {
  expect_programs({
      {"(pow(2, 10, 1000), pow(5, 0, 1), pow(5, 0, -1), pow(0, 0, 7), pow(-2, 3, 5), pow(2, 3, -5), pow(-2, 3, -5),"
       " pow(3, 0, -5), pow(3, 2, -5))",
       "ok (24, 0, 0, 1, 2, -2, -3, -4, -1)"},
      {"(pow(True, 5, 3), pow(2, True, 5), pow(7, 10**30, 13), pow(2, 99, 2**100) == 2**99, pow(2, 63, -(2**64)))",
       "ok (1, 2, 9, True, -9223372036854775808)"},
      {"pow(2.0, 3, 5)", "TypeError: pow() 3rd argument not allowed unless all arguments are integers"},
      {"pow(2, 3.0, 5)", "TypeError: pow() 3rd argument not allowed unless all arguments are integers"},
      {"pow(2, 3, 5.0)", "TypeError: pow() 3rd argument not allowed unless all arguments are integers"},
      {"pow(2, -1, 0)", "ValueError: pow() 3rd argument cannot be 0"},
      {"pow(2, -1, 5)", "ValueError: pow() 2nd argument cannot be negative when 3rd argument specified"},
  });
}

// The last argument lowers the memory limit to 1000000 bytes. The refusal names 10000000 bytes,
// well above the roughly 2 million that 3**(10**7) would fill, so the figure is an estimate and
// not a measured result. The second program shows that ordinary powers still pass: 3**1000 has 478
// digits.
TEST(ArithmeticBuiltins, BigPowersAreRefusedBeforeTheyStart) {
  expect_programs(
      {
          {"pow(3, 10**7)", "MemoryError: memory limit exceeded: 10000000 bytes > 1000000 bytes"},
          {"len(repr(pow(3, 1000)))", "ok 478"},
      },
      1000000);
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, and likewise round(25, -1) is 20 and
// round(35, -1) is 40. Rounding 2**63 - 1 to tens gives a value beyond 64 bits, so it must widen.
// round(1e300) is the exact integer held by the double, which differs from 10**300. The literal
// 1e309 is infinity, and subtracting it from itself makes the NaN. Negative zero keeps its sign.
TEST(ArithmeticBuiltins, RoundMultipliesRoundsAndDivides) {
  expect_programs({
      {"(round(2.5), round(3.5), round(-2.5), round(0.5), round(7), round(True), round(number=2.5))",
       "ok (2, 4, -2, 0, 7, 1, 2)"},
      {"(round(25, -1), round(35, -1), round(-25, -1), round(15, -20), round(9223372036854775807, -1))",
       "ok (20, 40, -20, 0, 9223372036854775810)"},
      {"(round(2.675, 2), round(2.567, ndigits=2), round(1234.5, -2), round(-0.4, 0), round(1.5, 10**20), round(1.5, "
       "-10**20))",
       "ok (2.67, 2.57, 1200.0, -0.0, 1.5, 0.0)"},
      {"(round(1e300) == 10**300, round(2.5, None), round(1e309, 2))", "ok (False, 2, inf)"},
      {"round()", "TypeError: round() missing required argument 'number' (pos 1)"},
      {"round(1, 2, 3)", "TypeError: round() takes at most 2 arguments (3 given)"},
      {"round(1, number=2)", "TypeError: argument for round() given by name ('number') and position (1)"},
      {"round(ndigits=2, foo=1)", "TypeError: round() missing required argument 'number' (pos 1)"},
      {"round(1, foo=1)", "TypeError: round() got an unexpected keyword argument 'foo'"},
      {"round(2**70)", "TypeError: type int doesn't define __round__ method"},
      {"round('a')", "TypeError: type str doesn't define __round__ method"},
      {"round(1e309)", "OverflowError: cannot convert float infinity to integer"},
      {"round(1e309 - 1e309)", "ValueError: cannot convert float NaN to integer"},
      {"round(1.5, 1.0)", "TypeError: 'float' object cannot be interpreted as an integer"},
  });
}

}  // namespace
}  // namespace jeq::interp
