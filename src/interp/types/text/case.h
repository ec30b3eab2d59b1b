// The case mappings and character predicates over a byte view, and the
// methods that run them (no arguments; the Kind makes the result). ASCII
// letters are mapped eight bytes at a time; what a unit is and how it maps
// beyond ASCII comes from a Case, a struct of static members each Kind
// holds (Kind::Case):
//
//   kBeyondAscii           whether units from 0x80 on are characters that
//                          may map (str) or bytes that never change (bytes)
//   next(text, pos)        the unit at pos as a code, moving past it
//   is_upper, is_lower     the cased units
//   is_letter              what continues a word for title
//   is_alpha, is_digit, is_alnum, is_space
//                          the classes of the predicates
//   push_upper(out, c), push_lower(out, c)
//                          append a unit's mapping
//   map<F>(out, text, pos) (kBeyondAscii only) append the mapping of the
//                          unit at pos and move past it
//   holds(m, text)         (optional) the predicates only this type has
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/args/native_packs.h"
#include "interp/ops/char_index.h"
#include "interp/value/static_string.h"
#include "interp/vm/args.h"
#include "interp/vm/vm.h"

namespace jeq::interp::text {

enum class CaseFlip : uint8_t { ToLower, ToUpper, Swap };

// Copies n bytes from `in` to `out` with the case of the ASCII letters
// changed as `flip` says, eight bytes at a time and branch-free; other
// bytes pass unchanged. With `stop_at_non_ascii` it stops before the first
// eight-byte word (in the tail, the first byte) holding a byte from 0x80
// on. Returns how many bytes were copied.
size_t flip_ascii_case(const char* in, char* out, size_t n, CaseFlip flip, bool stop_at_non_ascii);

// lower, upper or swapcase: the ASCII run at the start by flip_ascii_case,
// then (for units beyond ASCII) unit by unit.
template <class Case, CaseFlip F>
std::string case_flipped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char block[256];
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t n = std::min(sizeof block, text.size() - pos);
    const size_t done = flip_ascii_case(text.data() + pos, block, n, F, Case::kBeyondAscii);
    out.append(block, done);
    pos += done;
    if (done < n) break;
  }
  if constexpr (Case::kBeyondAscii) {
    while (pos < text.size()) Case::template map<F>(out, text, pos);
  }
  return out;
}

// The first unit as by upper, every later one as by lower.
template <class Case>
std::string capitalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const bool first = pos == 0;
    const char32_t c = Case::next(text, pos);
    if (first) {
      Case::push_upper(out, c);
    } else {
      Case::push_lower(out, c);
    }
  }
  return out;
}

// A unit after a letter as by lower, any other as by upper.
template <class Case>
std::string titled(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_letter = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = Case::next(text, pos);
    if (after_letter) {
      Case::push_lower(out, c);
    } else {
      Case::push_upper(out, c);
    }
    after_letter = Case::is_letter(c);
  }
  return out;
}

// The mapping of method `m`: lower (and casefold, which maps as lower),
// upper, swapcase, capitalize or title.
template <class Case>
std::string case_mapped(StaticString m, std::string_view text) {
  using S = StaticString;
  switch (m) {
    case S::Upper: return case_flipped<Case, CaseFlip::ToUpper>(text);
    case S::Lower:
    case S::Casefold: return case_flipped<Case, CaseFlip::ToLower>(text);
    case S::Swapcase: return case_flipped<Case, CaseFlip::Swap>(text);
    case S::Capitalize: return capitalized<Case>(text);
    default: return titled<Case>(text);
  }
}

// Whether every unit passes `test`; false for the empty text.
template <class Case, class Test>
bool every_unit(std::string_view text, Test test) {
  if (text.empty()) return false;
  for (size_t pos = 0; pos < text.size();) {
    if (!test(Case::next(text, pos))) return false;
  }
  return true;
}

// islower (`upper` false) and isupper: no unit of the other case, at least
// one of this one.
template <class Case>
bool only_cased(std::string_view text, bool upper) {
  bool seen = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = Case::next(text, pos);
    if (upper ? Case::is_lower(c) : Case::is_upper(c)) return false;
    seen = seen || (upper ? Case::is_upper(c) : Case::is_lower(c));
  }
  return seen;
}

// istitle: an upper-case unit after a cased one, or a lower-case one after
// an uncased one (or at the start), fails; some cased unit must be seen.
template <class Case>
bool is_titled(std::string_view text) {
  bool previous_cased = false;
  bool seen_cased = false;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = Case::next(text, pos);
    if (Case::is_upper(c)) {
      if (previous_cased) return false;
      previous_cased = seen_cased = true;
    } else if (Case::is_lower(c)) {
      if (!previous_cased) return false;
      seen_cased = true;
    } else {
      previous_cased = false;
    }
  }
  return seen_cased;
}

// The predicates both types have (isalpha, isdigit, isalnum, isspace,
// islower, isupper, isascii and istitle), then the Case's own.
template <class Case>
bool predicate_holds(StaticString m, std::string_view text) {
  using S = StaticString;
  switch (m) {
    case S::Isalpha: return every_unit<Case>(text, Case::is_alpha);
    case S::Isdigit: return every_unit<Case>(text, Case::is_digit);
    case S::Isalnum: return every_unit<Case>(text, Case::is_alnum);
    case S::Isspace: return every_unit<Case>(text, Case::is_space);
    case S::Islower: return only_cased<Case>(text, false);
    case S::Isupper: return only_cased<Case>(text, true);
    case S::Isascii: return text_is_ascii(text);
    case S::Istitle: return is_titled<Case>(text);
    default:
      if constexpr (requires { Case::holds(m, text); }) {
        return Case::holds(m, text);
      } else {
        return false;
      }
  }
}

// The methods, with the Kind's Case.
template <class Kind>
Result<Value, RunError> case_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), Kind::name(m), vm.heap()));
  return Kind::make(vm.heap(), case_mapped<typename Kind::Case>(m, text));
}

template <class Kind>
Result<Value, RunError> predicate_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), Kind::name(m), vm.heap()));
  return Value::boolean(predicate_holds<typename Kind::Case>(m, text));
}

}  // namespace jeq::interp::text
