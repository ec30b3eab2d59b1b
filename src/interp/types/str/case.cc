// The case mappings (lower, upper, capitalize, title, swapcase, casefold)
// and the character predicates of str, on the Unicode 17.0 tables: full
// case mappings without title case or folding, final sigma in lower and
// casefold only, and fixed lists for the decimal digits and digits.
#include <cstring>
#include <string>

#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"
#include "interp/types/str/digits.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/text_args.h"
#include "unicode/unicode.h"
#include "unicode/utf8.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

void append_mapping(std::string& out, const unicode::CaseMapping& m) {
  for (uint8_t i = 0; i < m.size; ++i) unicode::utf8_append(out, m.cp[i]);
}

bool ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }

bool is_upper(char32_t cp) { return cp < 0x80 ? ascii_upper(cp) : unicode::is_uppercase(cp); }
bool is_lower(char32_t cp) { return cp < 0x80 ? ascii_lower(cp) : unicode::is_lowercase(cp); }
bool is_alpha(char32_t cp) {
  if (cp < 0x80) return ascii_upper(cp) || ascii_lower(cp);
  return cp >= 0xAA && unicode::is_alphabetic(cp);
}
bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return cp >= 0xB2 && unicode::is_number(cp);
}

void push_upper(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(ascii_lower(cp) ? cp - 0x20 : cp);
  } else {
    append_mapping(out, unicode::to_upper_full(cp));
  }
}

void push_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(ascii_upper(cp) ? cp + 0x20 : cp);
  } else {
    append_mapping(out, unicode::to_lower_full(cp));
  }
}

// upper and lower: 16-byte blocks of ASCII flip bit 0x20 of the letters to
// change; from the first block holding a non-ASCII byte on, character by
// character.
std::string map_ascii_then_full(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  const char from = upper ? 'a' : 'A';
  size_t pos = 0;
  for (; pos + 16 <= text.size(); pos += 16) {
    uint64_t words[2];
    std::memcpy(words, text.data() + pos, 16);
    if (((words[0] | words[1]) & 0x8080808080808080ULL) != 0) break;
    char block[16];
    for (size_t i = 0; i < 16; ++i) {
      const char c = text[pos + i];
      block[i] = static_cast<unsigned char>(c - from) < 26 ? static_cast<char>(c ^ 0x20) : c;
    }
    out.append(block, 16);
  }
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t cp = next_char(text, pos);
    if (upper) {
      push_upper(out, cp);
    } else if (cp == 0x03A3) {
      unicode::utf8_append(out, unicode::is_final_sigma(text, at) ? 0x03C2 : 0x03C3);
    } else {
      push_lower(out, cp);
    }
  }
  return out;
}

std::string capitalize(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const bool first = pos == 0;
    const char32_t cp = next_char(text, pos);
    if (first) {
      push_upper(out, cp);
    } else {
      push_lower(out, cp);
    }
  }
  return out;
}

std::string title(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool previous_alpha = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_char(text, pos);
    if (previous_alpha) {
      push_lower(out, cp);
    } else {
      push_upper(out, cp);
    }
    previous_alpha = is_alpha(cp);
  }
  return out;
}

std::string swapcase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const char32_t cp = next_char(text, pos);
    if (is_upper(cp)) {
      push_lower(out, cp);
    } else if (is_lower(cp)) {
      push_upper(out, cp);
    } else {
      out.append(text.substr(at, pos - at));
    }
  }
  return out;
}

template <class Test>
bool every_char(std::string_view text, Test test) {
  if (text.empty()) return false;
  for (size_t pos = 0; pos < text.size();) {
    if (!test(next_char(text, pos))) return false;
  }
  return true;
}

// islower (`upper` false) and isupper: no character of the other case, at
// least one of this one.
bool only_cased(std::string_view text, bool upper) {
  bool seen = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_char(text, pos);
    if (upper ? is_lower(cp) : is_upper(cp)) return false;
    seen = seen || (upper ? is_upper(cp) : is_lower(cp));
  }
  return seen;
}

bool istitle(std::string_view text) {
  bool previous_cased = false;
  bool seen_cased = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_char(text, pos);
    if (is_upper(cp)) {
      if (previous_cased) return false;
      previous_cased = seen_cased = true;
    } else if (is_lower(cp)) {
      if (!previous_cased) return false;
      seen_cased = true;
    } else {
      previous_cased = false;
    }
  }
  return seen_cased;
}

bool isidentifier(std::string_view text) {
  if (text.empty()) return false;
  size_t pos = 0;
  const char32_t first = next_char(text, pos);
  const bool starts = first < 0x80 ? (ascii_upper(first) || ascii_lower(first) || first == '_')
                                   : unicode::is_xid_start(first);
  if (!starts) return false;
  while (pos < text.size()) {
    const char32_t cp = next_char(text, pos);
    const bool continues = cp < 0x80 ? (ascii_upper(cp) || ascii_lower(cp) || cp == '_' || (cp >= '0' && cp <= '9'))
                                     : unicode::is_xid_continue(cp);
    if (!continues) return false;
  }
  return true;
}

}  // namespace

Result<Value, RunError> case_map(Vm& vm, S m, std::string_view text, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  std::string out;
  switch (m) {
    case S::Upper: out = map_ascii_then_full(text, true); break;
    case S::Lower: case S::Casefold: out = map_ascii_then_full(text, false); break;
    case S::Capitalize: out = capitalize(text); break;
    case S::Title: out = title(text); break;
    default: out = swapcase(text); break;
  }
  return str_value_from_text(vm.heap(), std::move(out));
}

Result<Value, RunError> predicate(Vm& vm, S m, std::string_view text, ArgValues args) {
  if (auto ok = check_no_args(std::move(args), qualified_name(m), vm.heap()); !ok.ok()) return err(ok.take_error());
  switch (m) {
    case S::Isalpha: return Value::boolean(every_char(text, is_alpha));
    case S::Isdigit: return Value::boolean(every_char(text, is_digit));
    case S::Isdecimal: return Value::boolean(every_char(text, is_decimal_digit));
    case S::Isnumeric: return Value::boolean(every_char(text, is_numeric));
    case S::Isalnum: return Value::boolean(every_char(text, [](char32_t c) { return is_alpha(c) || is_numeric(c); }));
    case S::Isspace: return Value::boolean(every_char(text, is_unicode_white_space));
    case S::Islower: return Value::boolean(only_cased(text, false));
    case S::Isupper: return Value::boolean(only_cased(text, true));
    case S::Isascii: return Value::boolean(text_is_ascii(text));
    case S::Isidentifier: return Value::boolean(isidentifier(text));
    default: return Value::boolean(istitle(text));
  }
}

}  // namespace jeq::interp::str_impl
