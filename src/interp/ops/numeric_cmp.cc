/*
 * Numbers are ordered by their exact values, without rounding an integer to a double. The general
 * comparison sorts each operand into 64-bit integer, float or heap big integer and picks a helper
 * for the pair. The mixed helpers take their operands in one fixed order, so the opposite pair is
 * compared swapped and its answer reversed. A NaN is caught before any ordering is attempted.
 */
#include "interp/ops/numeric_cmp.h"

#include <cmath>

#include "base/fatal.h"
#include "interp/ops/big.h"

namespace jeq::interp {
namespace {

// Doubles passed here must not be NaN: both tests would fail and the answer would be Equal.
template <class T>
PyOrdering order(T a, T b) {
  return a < b ? PyOrdering::Less : (a > b ? PyOrdering::Greater : PyOrdering::Equal);
}

PyOrdering from_sign(int c) { return c < 0 ? PyOrdering::Less : (c > 0 ? PyOrdering::Greater : PyOrdering::Equal); }

// Equal and Unordered read the same from both sides and pass through.
PyOrdering reversed(PyOrdering o) {
  if (o == PyOrdering::Less) return PyOrdering::Greater;
  if (o == PyOrdering::Greater) return PyOrdering::Less;
  return o;
}

// 2^63 is exact as a double; INT64_MAX is not and would round up to it.
constexpr double kTwo63 = 9223372036854775808.0;

}  // namespace

// Compares integral parts as integers, then lets the fraction decide. 9007199254740993 against
// 9007199254740992.0 is Greater, though rounding the integer to a double would make them equal.
PyOrdering int_cmp_float(int64_t i, double x) {
  if (std::isnan(x)) return PyOrdering::Unordered;
  if (std::isinf(x)) return x > 0 ? PyOrdering::Less : PyOrdering::Greater;
  const double t = std::trunc(x);
  // Both range tests must precede the cast, which is undefined for a double outside int64_t. -2^63
  // itself fits, hence the strict test below.
  if (t >= kTwo63) return PyOrdering::Less;
  if (t < -kTwo63) return PyOrdering::Greater;
  const auto ti = static_cast<int64_t>(t);
  if (i != ti) return order(i, ti);
  // Equal integral parts: the fraction decides.
  const double frac = x - t;
  // trunc goes toward zero, so a negative x leaves a negative fraction: -3 against -3.5 has
  // fraction -0.5 and is Greater.
  return frac > 0 ? PyOrdering::Less : (frac < 0 ? PyOrdering::Greater : PyOrdering::Equal);
}

PyOrdering long_int_cmp_double(const BigInt& b, double x) {
  // GMP leaves a comparison with NaN undefined.
  if (std::isnan(x)) return PyOrdering::Unordered;
  // GMP compares exactly, infinities included.
  return from_sign(mpz_cmp_d(b.raw(), x));
}

PyOrdering long_int_cmp_int(const BigInt& b, int64_t i) { return from_sign(mpz_cmp_si(b.raw(), i)); }

std::optional<PyOrdering> numeric_cmp(Heap& heap, const Value& l, const Value& r) {
  const auto li = small_int(l);
  const auto ri = small_int(r);
  const bool lf = l.is(ValueKind::Float);
  const bool rf = r.is(ValueKind::Float);
  // The heap is consulted only for an operand that is neither a small integer nor a float; a null
  // result then marks a non-number.
  const BigInt* lb = (li || lf) ? nullptr : heap_long_int(heap, l);
  const BigInt* rb = (ri || rf) ? nullptr : heap_long_int(heap, r);
  if (!(li || lf || lb) || !(ri || rf || rb)) return std::nullopt;
  if (li && ri) return order(*li, *ri);
  if (lf && rf) {
    const double a = l.as_float();
    const double b = r.as_float();
    if (std::isnan(a) || std::isnan(b)) return PyOrdering::Unordered;
    return order(a, b);
  }
  if (li && rf) return int_cmp_float(*li, r.as_float());
  if (lf && ri) return reversed(int_cmp_float(*ri, l.as_float()));
  if (lb && rf) return long_int_cmp_double(*lb, r.as_float());
  if (lf && rb) return reversed(long_int_cmp_double(*rb, l.as_float()));
  if (lb && ri) return long_int_cmp_int(*lb, *ri);
  if (li && rb) return reversed(long_int_cmp_int(*rb, *li));
  // Only two big integers get this far, so both pointers are set.
  return from_sign(mpz_cmp(lb->raw(), rb->raw()));
}

// An operand that is not a small integer is read as a float without a check, so the caller must
// keep other kinds out.
PyOrdering small_number_cmp(const Value& l, const Value& r) {
  const auto li = small_int(l);
  const auto ri = small_int(r);
  if (li && ri) return order(*li, *ri);
  if (li) return int_cmp_float(*li, r.as_float());
  if (ri) return reversed(int_cmp_float(*ri, l.as_float()));
  const double a = l.as_float();
  const double b = r.as_float();
  if (std::isnan(a) || std::isnan(b)) return PyOrdering::Unordered;
  return order(a, b);
}

// Each case names the orderings it accepts instead of negating the opposite one, since "not Less"
// would let Unordered pass as greater or equal. A code outside 2 to 5 is fatal.
bool ordering_satisfies(PyOrdering o, uint8_t code) {
  switch (code) {
    case 2: return o == PyOrdering::Less;
    case 3: return o == PyOrdering::Less || o == PyOrdering::Equal;
    case 4: return o == PyOrdering::Greater;
    case 5: return o == PyOrdering::Greater || o == PyOrdering::Equal;
    default: fatal("ordering_satisfies: not an ordering code");
  }
}

}  // namespace jeq::interp
