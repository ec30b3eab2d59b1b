/*
 * Writes a double the way Python's repr does. `std::to_chars` yields the shortest digits that read
 * back to the same value, and the code lays them out again with Python's rules for the point, the
 * padding and the exponent. The main form appends to the caller's string; the other one wraps it.
 */
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/fatal.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {

void float_repr(double x, std::string& out) {
  // Tested before the sign, so a NaN with its sign bit set still prints as "nan".
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  // Room for a sign, 17 digits, up to 20 padding zeros or "0.000", the
  // point and an exponent.
  char buf[64];
  size_t n = 0;
  // `signbit` rather than `x < 0`, so negative zero keeps its sign and prints as "-0.0".
  if (std::signbit(x)) {
    buf[n++] = '-';
    x = -x;
  }
  if (std::isinf(x)) {
    out.append(buf, n);
    out += "inf";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)XX.
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  if (res.ec != std::errc()) fatal("float_repr: to_chars failed");
  // The exponent is the short tail after the last 'e'.
  const char* e_pos = res.ptr - 1;
  while (*e_pos != 'e') --e_pos;
  char digits[24];
  int nd = 0;
  digits[nd++] = sci[0];
  // `sci + 2` skips the point. With a single digit, as in "5e+00", the 'e' stands at index 1 and
  // the loop copies nothing.
  for (const char* p = sci + 2; p < e_pos; ++p) digits[nd++] = *p;
  int exp = 0;
  for (const char* p = e_pos + 2; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
  if (e_pos[1] == '-') exp = -exp;

  // Python's limits for plain notation: 1e16 prints as "1e+16" and 0.00001 as "1e-05", while
  // 0.0001 stays plain.
  if (exp < -4 || exp >= 16) {
    buf[n++] = digits[0];
    if (nd > 1) {
      buf[n++] = '.';
      std::memcpy(buf + n, digits + 1, static_cast<size_t>(nd - 1));
      n += static_cast<size_t>(nd - 1);
    }
    buf[n++] = 'e';
    buf[n++] = exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag >= 100) buf[n++] = static_cast<char>('0' + mag / 100);
    buf[n++] = static_cast<char>('0' + mag / 10 % 10);
    buf[n++] = static_cast<char>('0' + mag % 10);
  } else if (exp >= 0) {
    // Digits remain after the point: 12.5 has digits "125" and exponent 1, so two go before it.
    // Otherwise zeros fill up to the point: 1200.0 has "12" and exponent 3, giving "12", "00",
    // ".0".
    if (nd > exp + 1) {
      std::memcpy(buf + n, digits, static_cast<size_t>(exp + 1));
      n += static_cast<size_t>(exp + 1);
      buf[n++] = '.';
      std::memcpy(buf + n, digits + exp + 1, static_cast<size_t>(nd - exp - 1));
      n += static_cast<size_t>(nd - exp - 1);
    } else {
      std::memcpy(buf + n, digits, static_cast<size_t>(nd));
      n += static_cast<size_t>(nd);
      std::memset(buf + n, '0', static_cast<size_t>(exp + 1 - nd));
      n += static_cast<size_t>(exp + 1 - nd);
      buf[n++] = '.';
      buf[n++] = '0';
    }
  } else {
    buf[n++] = '0';
    buf[n++] = '.';
    // 0.00012 has exponent -4, so three zeros come before "12".
    std::memset(buf + n, '0', static_cast<size_t>(-exp - 1));
    n += static_cast<size_t>(-exp - 1);
    std::memcpy(buf + n, digits, static_cast<size_t>(nd));
    n += static_cast<size_t>(nd);
  }
  out.append(buf, n);
}

std::string float_repr(double x) {
  std::string out;
  float_repr(x, out);
  return out;
}

}  // namespace jeq::interp
