// strip, lstrip, rstrip, removeprefix, removesuffix and replace: the
// arguments as a str reads them and the characters a strip set holds; the
// work is the shared text/strip.h and text/replace.h.
#include <optional>
#include <string>

#include "base/search.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/text/replace.h"
#include "interp/types/text/strip.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

// The byte length of the character at `pos` when it belongs to the strip
// set (white space when `chars` is none), else 0.
struct StripChars {
  // Refers to the caller's optional, which must outlive this object. A set that is present but
  // empty matches no character, whereas none selects white space.
  const std::optional<std::string>& chars;
  // `pos` must lie inside `text`, on the first byte of a character, since the length is worked out
  // from that byte.
  size_t operator()(std::string_view text, size_t pos) const {
    if (!chars) return white_space_len(text, pos);
    const auto b = static_cast<uint8_t>(text[pos]);
    // An ASCII byte never occurs inside a longer UTF-8 sequence, so a plain byte search of the set
    // is exact.
    if (b < 0x80) return chars->find(static_cast<char>(b)) != std::string::npos ? 1 : 0;
    const size_t len = utf8_char_len(b);
    // The whole sequence is compared, because different characters share lead bytes: é is C3 A9
    // and è is C3 A8.
    return str_contains(text.substr(pos, len), *chars) ? len : 0;
  }
};

// An absent argument and None both come back as an empty optional; an error is kept apart from
// both.
Result<std::optional<std::string>, RunError> parse_strip_chars_arg(Vm& vm, std::string_view name,
                                                                   ArgValues args) {
  auto arg = take_at_most_one(std::move(args), name, vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  if (!*arg || (*arg)->is(ValueKind::None)) return std::optional<std::string>();
  auto text = str_arg_to_string(**arg, vm.heap(), vm.interns());
  if (!text.ok()) return err(text.take_error());
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Result<Value, RunError> strip(Vm& vm, S m, std::string_view text, ArgValues args) {
  auto chars = parse_strip_chars_arg(vm, qualified_name(m), std::move(args));
  if (!chars.ok()) return err(chars.take_error());
  // The method picks the ends: lstrip turns off the right flag, rstrip the left one, strip
  // neither. The result is a view into `text`, so it is copied for the new value.
  const std::string_view kept = text::stripped<StrText>(text, StripChars{*chars}, m != S::Rstrip, m != S::Lstrip);
  return str_value_from_text(vm.heap(), std::string(kept));
}

// None has no special meaning here, unlike in strip: the one required argument goes straight to
// the str conversion.
Result<Value, RunError> remove_affix(Vm& vm, S m, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), qualified_name(m), vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto affix = str_arg_to_string(*arg, vm.heap(), vm.interns());
  if (!affix.ok()) return err(affix.take_error());
  return str_value_from_text(vm.heap(), std::string(text::without_affix(text, *affix, m == S::Removeprefix)));
}

// Arguments are converted in the order old, new, count, so with several bad ones the error is
// about the first of them.
Result<Value, RunError> replace(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kStrReplaceSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto old_value = bound.take_required(0);
  if (!old_value.ok()) return err(old_value.take_error());
  auto old = str_arg_to_string(*old_value, heap, vm.interns());
  if (!old.ok()) return err(old.take_error());
  auto new_value = bound.take_required(1);
  if (!new_value.ok()) return err(new_value.take_error());
  auto neu = str_arg_to_string(*new_value, heap, vm.interns());
  if (!neu.ok()) return err(neu.take_error());
  // Stays -1 when no count is given, so leaving it out equals passing -1.
  int64_t count = -1;
  if (auto given = bound.take(2)) {
    // Owned so that the count's reference is dropped on the error return as well.
    OwnedValue owned(heap, *given);
    auto n = value_to_index(vm, owned.get());
    if (!n.ok()) return err(n.take_error());
    count = *n;
  }
  auto out = text::replaced<StrText>(heap, text, *old, *neu, count);
  if (!out.ok()) return err(out.take_error());
  return str_value_from_text(heap, std::move(*out));
}

}  // namespace jeq::interp::str_impl
