#include "interp/vm/format.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<uint8_t>(c) & 0xc0) != 0x80;
  return n;
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

// Pads `body` (after an optional sign/prefix) to the spec's width.
std::string pad(const FormatSpec& spec, const std::string& prefix, const std::string& body, FormatAlign fallback) {
  const size_t len = char_count(prefix) + char_count(body);
  if (spec.width <= len) return prefix + body;
  const size_t fill_count = spec.width - len;
  const std::string fill = utf8(spec.fill);
  auto fills = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += fill;
    return s;
  };
  switch (spec.align.value_or(fallback)) {
    case FormatAlign::Left: return prefix + body + fills(fill_count);
    case FormatAlign::Right: return fills(fill_count) + prefix + body;
    case FormatAlign::Center: return fills(fill_count / 2) + prefix + body + fills(fill_count - fill_count / 2);
    case FormatAlign::AfterSign: return prefix + fills(fill_count) + body;
  }
  return prefix + body;
}

// Inserts a separator every `every` digits from the right of `digits`.
std::string group(const std::string& digits, char sep, size_t every) {
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % every == 0) out += sep;
    out += digits[i];
  }
  return out;
}

RunError unknown_code(const FormatSpec& spec, std::string_view type) {
  const char code = format_type_code(static_cast<uint8_t>(*spec.presentation));
  return exc_error(ExcType::ValueError,
                   std::string("Unknown format code '") + code + "' for object of type '" + std::string(type) + "'");
}

std::string sign_text(bool negative, const FormatSpec& spec) {
  if (negative) return "-";
  switch (spec.sign.value_or(FormatSign::Minus)) {
    case FormatSign::Plus: return "+";
    case FormatSign::Space: return " ";
    case FormatSign::Minus: return "";
  }
  return "";
}

FormatSpec numeric_defaults(FormatSpec spec) {
  if (spec.zero_pad && !spec.align) {
    spec.fill = U'0';
    spec.align = FormatAlign::AfterSign;
  }
  return spec;
}

Result<std::string, RunError> format_int(int64_t v, const FormatSpec& raw, std::string_view type) {
  const FormatSpec spec = numeric_defaults(raw);
  const PresentationType p = spec.presentation.value_or(PresentationType::Decimal);
  if (spec.precision) return err(exc_error(ExcType::ValueError, "Precision not allowed in integer format specifier"));
  const bool negative = v < 0;
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits;
  std::string prefix;
  unsigned base = 10;
  switch (p) {
    case PresentationType::Decimal: case PresentationType::Number: base = 10; break;
    case PresentationType::Binary: base = 2; prefix = "0b"; break;
    case PresentationType::Octal: base = 8; prefix = "0o"; break;
    case PresentationType::Hex: base = 16; prefix = "0x"; break;
    case PresentationType::HexUpper: base = 16; prefix = "0X"; break;
    case PresentationType::Char: {
      if (v < 0 || v > 0x10ffff) return err(exc_error(ExcType::OverflowError, "%c arg not in range(0x110000)"));
      return pad(spec, "", utf8(static_cast<char32_t>(v)), FormatAlign::Left);
    }
    default: return err(RunError::internal("not built yet: float presentation of int"));
  }
  uint64_t m = mag;
  do {
    const unsigned d = static_cast<unsigned>(m % base);
    digits.insert(digits.begin(), static_cast<char>(d < 10 ? '0' + d : (p == PresentationType::HexUpper ? 'A' : 'a') + d - 10));
    m /= base;
  } while (m != 0);
  if (spec.grouping) {
    const char sep = *spec.grouping == FormatGrouping::Comma ? ',' : '_';
    digits = group(digits, sep, base == 10 ? 3 : 4);
  }
  (void)type;
  return pad(spec, sign_text(negative, spec) + (spec.alternate ? prefix : ""), digits, FormatAlign::Right);
}

Result<std::string, RunError> format_float(double x, const FormatSpec& raw) {
  const FormatSpec spec = numeric_defaults(raw);
  const bool negative = std::signbit(x) && !(spec.coerce_negative_zero && x == 0.0);
  const double a = std::fabs(x);
  std::string body;
  if (!spec.presentation && !spec.precision) {
    float_repr(a, body);
  } else {
    const PresentationType p = spec.presentation.value_or(PresentationType::General);
    const int prec = static_cast<int>(spec.precision.value_or(6));
    if (!std::isfinite(a)) {
      body = std::isnan(a) ? "nan" : "inf";
    } else {
      char fmt[16];
      double shown = a;
      const char* suffix = "";
      char conv = 'g';
      switch (p) {
        case PresentationType::Fixed: case PresentationType::FixedUpper: conv = 'f'; break;
        case PresentationType::Exp: conv = 'e'; break;
        case PresentationType::ExpUpper: conv = 'E'; break;
        case PresentationType::General: case PresentationType::Number: conv = 'g'; break;
        case PresentationType::GeneralUpper: conv = 'G'; break;
        case PresentationType::Percent: conv = 'f'; shown = a * 100; suffix = "%"; break;
        default: return err(unknown_code(spec, "float"));
      }
      std::snprintf(fmt, sizeof fmt, "%%%s.%d%c", spec.alternate ? "#" : "", prec, conv);
      const int n = std::snprintf(nullptr, 0, fmt, shown);
      body.resize(static_cast<size_t>(n) + 1);
      std::snprintf(body.data(), body.size(), fmt, shown);
      body.resize(static_cast<size_t>(n));
      body += suffix;
    }
    if (p == PresentationType::FixedUpper || p == PresentationType::ExpUpper || p == PresentationType::GeneralUpper) {
      for (char& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (spec.grouping) {
    const size_t end = body.find_first_not_of("0123456789");
    const std::string ints = body.substr(0, end == std::string::npos ? body.size() : end);
    body = group(ints, *spec.grouping == FormatGrouping::Comma ? ',' : '_', 3) +
           (end == std::string::npos ? "" : body.substr(end));
  }
  return pad(spec, sign_text(negative, spec), body, FormatAlign::Right);
}

}  // namespace

Result<std::string, RunError> format_text(std::string_view text, const FormatSpec& spec) {
  if (spec.presentation && *spec.presentation != PresentationType::Str) return err(unknown_code(spec, "str"));
  if (spec.sign) return err(exc_error(ExcType::ValueError, "Sign not allowed in string format specifier"));
  if (spec.alternate) {
    return err(exc_error(ExcType::ValueError, "Alternate form (#) not allowed in string format specifier"));
  }
  if (spec.align == FormatAlign::AfterSign) {
    return err(exc_error(ExcType::ValueError, "'=' alignment not allowed in string format specifier"));
  }
  std::string body(text);
  if (spec.precision && char_count(body) > *spec.precision) {
    size_t chars = 0;
    size_t i = 0;
    for (; i < body.size(); ++i) {
      if ((static_cast<uint8_t>(body[i]) & 0xc0) == 0x80) continue;
      if (chars == *spec.precision) break;
      ++chars;
    }
    body.resize(i);
  }
  return pad(spec, "", body, FormatAlign::Left);
}

Result<std::string, RunError> format_with_spec(Vm& vm, const Value& v, const FormatSpec& spec) {
  if (auto text = str_text(v, vm.heap(), vm.interns())) return format_text(*text, spec);
  const bool float_type = spec.presentation &&
                          (*spec.presentation == PresentationType::Fixed || *spec.presentation == PresentationType::FixedUpper ||
                           *spec.presentation == PresentationType::Exp || *spec.presentation == PresentationType::ExpUpper ||
                           *spec.presentation == PresentationType::General ||
                           *spec.presentation == PresentationType::GeneralUpper ||
                           *spec.presentation == PresentationType::Percent);
  const std::string type = vm.type_name_of(v);
  if (v.is(ValueKind::Int) || v.is(ValueKind::Bool)) {
    const int64_t i = v.is(ValueKind::Bool) ? (v.as_bool() ? 1 : 0) : v.as_int();
    if (spec.presentation == PresentationType::Str) return err(unknown_code(spec, type));
    if (float_type) return format_float(static_cast<double>(i), spec);
    return format_int(i, spec, type);
  }
  if (v.is(ValueKind::Float)) {
    if (spec.presentation && !float_type && *spec.presentation != PresentationType::Number) {
      return err(unknown_code(spec, "float"));
    }
    return format_float(v.as_float(), spec);
  }
  return err(RunError::internal("not built yet: format specs for " + type));
}

}  // namespace jeq::interp
