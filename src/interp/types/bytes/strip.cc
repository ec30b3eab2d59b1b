// strip, lstrip, rstrip, removeprefix, removesuffix and replace. Every
// result is a new bytes object, also when nothing was removed. replace
// checks its estimated size before any work and the run's deadline while
// it searches and copies.
#include <cstring>
#include <string>

#include "interp/args/bind.h"
#include "interp/args/records.h"
#include "interp/ops/bytes_search.h"
#include "interp/types/bytes/bytes_parts.h"
#include "interp/types/text/text_args.h"
#include "interp/vm/open_file.h"

namespace jeq::interp::bytes_impl {
namespace {

using S = StaticString;

// The bytes strip may remove: white space without a set, else the set's
// bytes (read linearly when short, by a byte search when long).
class StripSet {
 public:
  explicit StripSet(std::optional<std::string_view> set) : set_(set) {}
  bool contains(unsigned char c) const {
    if (!set_) return is_bytes_white_space(c);
    if (set_->size() >= 16) return std::memchr(set_->data(), c, set_->size()) != nullptr;
    for (char s : *set_) {
      if (static_cast<unsigned char>(s) == c) return true;
    }
    return false;
  }

 private:
  std::optional<std::string_view> set_;
};

std::string_view strip_view(std::string_view data, const StripSet& set, bool left, bool right) {
  size_t start = 0;
  size_t end = data.size();
  if (left) {
    while (start < end && set.contains(static_cast<unsigned char>(data[start]))) ++start;
  }
  if (right) {
    while (end > start && set.contains(static_cast<unsigned char>(data[end - 1]))) --end;
  }
  return data.substr(start, end - start);
}

Result<void, RunError> deadline_check(Heap& heap) {
  if (auto t = heap.tracker().check_time(); !t.ok()) return err(t.error().into_run_error());
  return {};
}

Result<void, RunError> deadline_check_every_64(Heap& heap, uint64_t i) {
  if (auto t = heap.tracker().check_time_every_64(i); !t.ok()) return err(t.error().into_run_error());
  return {};
}

// Empty old: new before every byte (at most `limit` times; negative: no
// bound) and once more after the last byte while the bound allows.
Result<void, RunError> insert_between(Heap& heap, std::string_view data, std::string_view with, int64_t limit,
                                      std::string& out) {
  uint64_t inserted = 0;
  auto room = [&] { return limit < 0 || inserted < static_cast<uint64_t>(limit); };
  for (size_t i = 0; i < data.size(); ++i) {
    if (auto t = deadline_check_every_64(heap, i); !t.ok()) return t;
    if (room()) {
      out.append(with);
      ++inserted;
    }
    out.push_back(data[i]);
  }
  if (room()) out.append(with);
  return {};
}

// Non-empty old replaced left to right, at most `limit` times (negative: no
// bound), never overlapping.
Result<void, RunError> replace_matches(Heap& heap, std::string_view data, std::string_view old,
                                       std::string_view with, int64_t limit, std::string& out) {
  const TwoWaySearcher forward(old, TwoWaySearcher::Direction::Forward);
  size_t pos = 0;
  for (uint64_t made = 0; limit < 0 || made < static_cast<uint64_t>(limit); ++made) {
    auto at = bytes_find_first_prepared(forward, data.substr(pos), heap.tracker());
    if (!at.ok()) return err(at.error().into_run_error());
    if (!*at) break;
    if (auto t = deadline_check_every_64(heap, made); !t.ok()) return t;
    out.append(data.substr(pos, **at));
    out.append(with);
    pos += **at + old.size();
  }
  out.append(data.substr(pos));
  return {};
}

// bytes_replace_all (count < 0) and bytes_replace_n (count >= 0) into one
// buffer reserved at the checked estimate.
Result<std::string, RunError> bytes_replace(Heap& heap, std::string_view data, std::string_view old,
                                            std::string_view with, int64_t count, uint64_t estimate) {
  std::string out;
  if (count == 0 || (!old.empty() && old.size() > data.size())) {
    if (auto t = deadline_check(heap); !t.ok()) return err(t.take_error());
    return std::string(data);
  }
  out.reserve(static_cast<size_t>(estimate));
  auto r = old.empty() ? insert_between(heap, data, with, count, out)
                       : replace_matches(heap, data, old, with, count, out);
  if (!r.ok()) return err(r.take_error());
  return out;
}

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
  const std::string_view kept = strip_view(data, StripSet(set), m != S::Rstrip, m != S::Lstrip);
  return new_bytes(heap, std::string(kept));
}

Result<Value, RunError> remove_affix(Vm& vm, S m, std::string_view data, ArgValues args) {
  Heap& heap = vm.heap();
  auto arg = take_exactly_one(std::move(args), qualified_name(m), heap);
  if (!arg.ok()) return err(arg.take_error());
  OwnedValue owned(heap, *arg);
  auto affix = bytes_like_arg(owned.get(), heap, vm.interns());
  if (!affix.ok()) return err(affix.take_error());
  std::string_view kept = data;
  if (m == S::Removeprefix && data.starts_with(*affix)) kept.remove_prefix(affix->size());
  if (m == S::Removesuffix && data.ends_with(*affix)) kept.remove_suffix(affix->size());
  return new_bytes(heap, std::string(kept));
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
  if (auto r = replace_size_check(heap, data.size(), old->size(), with->size(), count); !r.ok()) {
    return err(r.take_error());
  }
  auto out = bytes_replace(heap, data, *old, *with, count,
                           replace_size_estimate(data.size(), old->size(), with->size(), count));
  if (!out.ok()) return err(out.take_error());
  return new_bytes(heap, std::move(*out));
}

}  // namespace jeq::interp::bytes_impl
