// strip, lstrip, rstrip, removeprefix, removesuffix and replace: the
// arguments as bytes read them and the bytes a strip set holds; the work is
// the shared text/strip.h and text/replace.h. Every result is a new bytes
// object, also when nothing was removed.
#include <cstring>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/replace.h"
#include "interp/types/text/strip.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

// 1 when the byte at `pos` belongs to the strip set, else 0: white space
// without a set, else the set's bytes (read linearly when short, by a byte
// search when long).
struct StripSet {
  std::optional<std::string_view> set;
  size_t operator()(std::string_view data, size_t pos) const {
    const auto c = static_cast<unsigned char>(data[pos]);
    if (!set) return is_bytes_white_space(c) ? 1 : 0;
    if (set->size() >= 16) return std::memchr(set->data(), c, set->size()) != nullptr ? 1 : 0;
    for (char s : *set) {
      if (static_cast<unsigned char>(s) == c) return 1;
    }
    return 0;
  }
};

}  // namespace

Result<Value, RunError> strip(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_at_most_one(std::move(args), qualified_name(m), heap);
  if (!arg.ok()) return err(arg.take_error());
  OwnedValue chars(heap, arg->value_or(Value::none()));
  std::optional<std::string_view> set;
  if (!chars.get().is(ValueKind::None)) {
    auto given = bytes_like_arg(chars.get(), heap, vm.interns());
    if (!given.ok()) return err(given.take_error());
    set = *given;
  }
  const std::string_view kept = text::stripped<BytesText>(data, StripSet{set}, m != S::Rstrip, m != S::Lstrip);
  return new_bytes(heap, std::string(kept));
}

Result<Value, RunError> remove_affix(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), qualified_name(m), heap);
  if (!arg.ok()) return err(arg.take_error());
  OwnedValue owned(heap, *arg);
  auto affix = bytes_like_arg(owned.get(), heap, vm.interns());
  if (!affix.ok()) return err(affix.take_error());
  return new_bytes(heap, std::string(text::without_affix(data, *affix, m == S::Removeprefix)));
}

Result<Value, RunError> replace(Vm& vm, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(kBytesReplaceSignature, heap);
  if (auto b = bind_native_args(bound, std::move(args), vm.interns()); !b.ok()) return err(b.take_error());
  auto old_given = bound.take_required(0);
  if (!old_given.ok()) return err(old_given.take_error());
  OwnedValue old_value(heap, *old_given);
  auto new_given = bound.take_required(1);
  if (!new_given.ok()) return err(new_given.take_error());
  OwnedValue new_value(heap, *new_given);
  const std::optional<Value> count_given = bound.take(2);
  OwnedValue count_value(heap, count_given.value_or(Value::none()));
  auto old = bytes_like_arg(old_value.get(), heap, vm.interns());
  if (!old.ok()) return err(old.take_error());
  auto with = bytes_like_arg(new_value.get(), heap, vm.interns());
  if (!with.ok()) return err(with.take_error());
  int64_t count = -1;
  if (count_given) {
    auto n = value_to_index(vm, count_value.get());
    if (!n.ok()) return err(n.take_error());
    count = *n;
  }
  auto out = text::replaced<BytesText>(heap, data, *old, *with, count);
  if (!out.ok()) return err(out.take_error());
  return new_bytes(heap, std::move(*out));
}

}  // namespace jeq::interp::bytes_impl
