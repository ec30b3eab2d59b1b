#include <charconv>
#include <cmath>
#include <cstring>

#include "base/fatal.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {

void float_repr(double x, std::string& out) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::signbit(x)) {
    out += '-';
    x = -x;
  }
  if (std::isinf(x)) {
    out += "inf";
    return;
  }
  // Shortest round-trip digits in scientific form: d[.ddd]e(+|-)XX.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  if (res.ec != std::errc()) fatal("float_repr: to_chars failed");
  const char* end = res.ptr;
  const char* e_pos = static_cast<const char*>(std::memchr(buf, 'e', static_cast<size_t>(end - buf)));
  if (e_pos == nullptr) fatal("float_repr: no exponent in scientific form");
  char digits[32];
  int n = 0;
  for (const char* p = buf; p < e_pos; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exp = 0;
  std::from_chars(e_pos + (e_pos[1] == '+' ? 2 : 1), end, exp);

  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    const int mag = exp < 0 ? -exp : exp;
    if (mag < 10) out += '0';
    out += std::to_string(mag);
  } else if (exp >= 0) {
    if (n > exp + 1) {
      out.append(digits, static_cast<size_t>(exp + 1));
      out += '.';
      out.append(digits + exp + 1, static_cast<size_t>(n - exp - 1));
    } else {
      out.append(digits, static_cast<size_t>(n));
      out.append(static_cast<size_t>(exp + 1 - n), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, static_cast<size_t>(n));
  }
}

std::string float_repr(double x) {
  std::string out;
  float_repr(x, out);
  return out;
}

}  // namespace jeq::interp
