// strip, lstrip, rstrip, removeprefix, removesuffix and replace: shortened
// or rewritten copies of the receiver. replace checks the size it may reach
// before it builds anything.
#include <optional>
#include <string>

#include "base/search.h"
#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/ops/seq.h"
#include "interp/types/str/str_parts.h"
#include "interp/types/str/white_space.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::str_impl {
namespace {

using S = StaticString;

// The byte length of the character at `pos` when it belongs to the strip
// set (white space when `chars` is none), else 0.
size_t strip_len(std::string_view text, size_t pos, const std::optional<std::string>& chars) {
  if (!chars) return white_space_len(text, pos);
  const auto b = static_cast<uint8_t>(text[pos]);
  if (b < 0x80) return chars->find(static_cast<char>(b)) != std::string::npos ? 1 : 0;
  const size_t len = utf8_char_len(b);
  return str_contains(text.substr(pos, len), *chars) ? len : 0;
}

Result<std::optional<std::string>, RunError> parse_strip_chars_arg(Vm& vm, std::string_view name,
                                                                   ArgValues args) {
  auto arg = take_at_most_one(std::move(args), name, vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  if (!*arg || (*arg)->is(ValueKind::None)) return std::optional<std::string>();
  auto text = str_arg_to_string(**arg, vm.heap(), vm.interns());
  if (!text.ok()) return err(text.take_error());
  return std::optional<std::string>(std::move(*text));
}

std::string replaced(std::string_view text, std::string_view old, std::string_view neu, int64_t count) {
  std::string out;
  out.reserve(static_cast<size_t>(replace_size_estimate(text.size(), old.size(), neu.size(), count)));
  size_t pos = 0;
  if (old.empty()) {
    // Before every character and at the end.
    for (int64_t done = 0; count < 0 || done < count; ++done) {
      out.append(neu);
      if (pos == text.size()) {
        pos = text.size() + 1;
        break;
      }
      const size_t len = utf8_char_len(static_cast<uint8_t>(text[pos]));
      out.append(text.substr(pos, len));
      pos += len;
    }
    if (pos <= text.size()) out.append(text.substr(pos));
    return out;
  }
  for (int64_t done = 0; count < 0 || done < count; ++done) {
    const auto at = find_first(text.substr(pos), old);
    if (!at) break;
    out.append(text.substr(pos, *at));
    out.append(neu);
    pos += *at + old.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

Result<Value, RunError> strip(Vm& vm, S m, std::string_view text, ArgValues args) {
  auto chars = parse_strip_chars_arg(vm, qualified_name(m), std::move(args));
  if (!chars.ok()) return err(chars.take_error());
  size_t start = 0;
  size_t end = text.size();
  if (m != S::Rstrip) {
    while (start < end) {
      const size_t len = strip_len(text, start, *chars);
      if (len == 0) break;
      start += len;
    }
  }
  if (m != S::Lstrip) {
    while (end > start) {
      size_t at = end - 1;
      while (at > start && is_utf8_continuation(static_cast<uint8_t>(text[at]))) --at;
      if (strip_len(text, at, *chars) == 0) break;
      end = at;
    }
  }
  return str_value_from_text(vm.heap(), std::string(text.substr(start, end - start)));
}

Result<Value, RunError> remove_affix(Vm& vm, S m, std::string_view text, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), qualified_name(m), vm.heap());
  if (!arg.ok()) return err(arg.take_error());
  auto affix = str_arg_to_string(*arg, vm.heap(), vm.interns());
  if (!affix.ok()) return err(affix.take_error());
  std::string_view rest = text;
  if (m == S::Removeprefix ? text.starts_with(*affix) : text.ends_with(*affix)) {
    rest = m == S::Removeprefix ? text.substr(affix->size()) : text.substr(0, text.size() - affix->size());
  }
  return str_value_from_text(vm.heap(), std::string(rest));
}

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
  int64_t count = -1;
  if (auto given = bound.take(2)) {
    OwnedValue owned(heap, *given);
    auto n = value_to_index(vm, owned.get());
    if (!n.ok()) return err(n.take_error());
    count = *n;
  }
  if (auto ok = replace_size_check(heap, text.size(), old->size(), neu->size(), count); !ok.ok()) {
    return err(ok.take_error());
  }
  return str_value_from_text(heap, replaced(text, *old, *neu, count));
}

}  // namespace jeq::interp::str_impl
