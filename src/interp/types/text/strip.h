// strip, lstrip, rstrip, removeprefix and removesuffix over a byte view:
// each method as a whole, and the part of the receiver that is kept. They
// read only the units they remove and one more at each end, and make no
// deadline check. Every result is a new value, also when nothing was
// removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/types/text/method_args.h"

namespace jeq::interp::text {

// What is left once the units of a set are removed from the start (`left`)
// and then from the end (`right`). `in_set(text, pos)` is the byte length
// of the unit at pos when it belongs to the set, else 0.
template <class Kind, class InSet>
std::string_view stripped(std::string_view text, const InSet& in_set, bool left, bool right) {
  size_t start = 0;
  size_t end = text.size();
  if (left) {
    while (start < end) {
      const size_t len = in_set(text, start);
      if (len == 0) break;
      start += len;
    }
  }
  if (right) {
    while (end > start) {
      const size_t at = Kind::unit_before(text, end);
      if (in_set(text, at) == 0) break;
      end = at;
    }
  }
  return text.substr(start, end - start);
}

// The text without `affix` at its start (`prefix`) or end, when it is
// there; else the whole text.
inline std::string_view without_affix(std::string_view text, std::string_view affix, bool prefix) {
  if (prefix) return text.starts_with(affix) ? text.substr(affix.size()) : text;
  return text.ends_with(affix) ? text.substr(0, text.size() - affix.size()) : text;
}

// strip, lstrip and rstrip: at most one argument, the set's text read by
// Kind::arg (None, or none given: white space); Kind::StripSet tells
// which units the set holds.
template <class Kind>
Result<Value, RunError> strip_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  auto arg = take_at_most_one(std::move(args), Kind::name(m), vm.heap());
  JEQ_TRY(arg);
  OwnedValue chars(vm.heap(), arg->value_or(Value::none()));
  std::optional<std::string_view> set;
  if (!chars.get().is(ValueKind::None)) {
    auto given = Kind::arg(vm, chars.get());
    JEQ_TRY(given);
    set = *given;
  }
  const typename Kind::StripSet in_set{set};
  const std::string_view kept = stripped<Kind>(text, in_set, m != StaticString::Rstrip, m != StaticString::Lstrip);
  return Kind::make_piece(vm.heap(), kept);
}

// removeprefix and removesuffix: exactly one argument, read by Kind::arg.
template <class Kind>
Result<Value, RunError> remove_affix_method(Vm& vm, StaticString m, std::string_view text, ArgValues args) {
  return with_text_arg<Kind>(vm, m, std::move(args), [&](std::string_view affix) {
    return Kind::make_piece(vm.heap(), without_affix(text, affix, m == StaticString::Removeprefix));
  });
}

}  // namespace jeq::interp::text
