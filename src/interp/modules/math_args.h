// What the math functions share: the two argument conversions, the float
// layout of their error messages, and the routines of each family of the
// module. Arguments are borrowed: the dispatcher releases the pack after
// the routine returns, on every path. Big integers are no numbers here.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {

// A Bool, Int or Float as a double; anything else is the TypeError "must be
// real number, not {type}".
Result<double, RunError> expect_float_arg(Vm& vm, const Value& v);
// A Bool or Int as a 64-bit integer; anything else is the TypeError
// "'{type}' object cannot be interpreted as an integer".
Result<int64_t, RunError> expect_int_arg(Vm& vm, const Value& v);
RunError not_integer_error(Vm& vm, const Value& v);

// A float as the math messages write it: shortest digits, positional for
// zero and 1e-4 <= |x| < 1e16 ("-1.0"), else "1e16" and "-2.5e-7" (no "+",
// no leading exponent zeros); "inf", "-inf" and "NaN".
std::string math_message_float(double x);
RunError math_domain_error();
RunError math_range_error();

// The routines of one function each, called with the positional values
// the count check accepted (one or two; `second` may be absent for log
// and perm).
Result<Value, RunError> math_float_fn(Vm& vm, MathFn fn, const Value& x);
Result<Value, RunError> math_float_fn2(Vm& vm, MathFn fn, const Value& x, const Value& y);
Result<Value, RunError> math_log(Vm& vm, const Value& x, const Value* base);
// isclose binds its own pack (consumed).
Result<Value, RunError> math_isclose(Vm& vm, ArgValues args);

Result<Value, RunError> math_int_fn(Vm& vm, MathFn fn, const Value& x);
Result<Value, RunError> math_gcd_lcm(Vm& vm, bool lcm, const ArgValues& args);
Result<Value, RunError> math_comb(Vm& vm, const Value& n, const Value& k);
Result<Value, RunError> math_perm(Vm& vm, const Value& n, const Value* k);

Result<Value, RunError> math_special_fn(Vm& vm, MathFn fn, const Value& x);

}  // namespace jeq::interp::modules
