// replace over a byte view, bound against the Kind's signature with old
// and new read by Kind::arg, in that order, then count through __index__.
// The size the result may reach is checked against the memory bound before
// anything is built (estimated from the sizes alone, no counting pass),
// then one left-to-right pass builds it, meeting the run's deadline as the
// Kind says: the searches per window, the loops before every 64th unit or
// replacement.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/ops/index.h"
#include "interp/ops/step.h"
#include "interp/types/text/kind.h"
#include "interp/types/text/text_args.h"

namespace jeq::interp::text {

// An empty `old`: `with` before each unit and once after the last, at
// most `limit` times (negative: no bound).
template <class Kind>
Result<void, RunError> insert_between(std::string_view text, std::string_view with, int64_t limit,
                                      TextDeadline deadline, std::string& out) {
  uint64_t inserted = 0;
  auto room = [&] { return limit < 0 || inserted < static_cast<uint64_t>(limit); };
  size_t pos = 0;
  for (uint64_t i = 0; pos < text.size(); ++i) {
    JEQ_TRY(deadline.check_every_64(i));
    if (room()) {
      out.append(with);
      ++inserted;
    } else if (!deadline.checked()) {
      // Nothing is left to insert and no check to make: the rest at once.
      break;
    }
    const size_t len = Kind::unit_len(text, pos);
    out.append(text.substr(pos, len));
    pos += len;
  }
  out.append(text.substr(pos));
  if (room()) out.append(with);
  return {};
}

// A non-empty `old` replaced left to right, at most `limit` times
// (negative: no bound), never overlapping.
Result<void, RunError> replace_matches(std::string_view text, std::string_view old, std::string_view with,
                                       int64_t limit, TextDeadline deadline, std::string& out);

// The text with `old` replaced by `with`, `count` times (all when
// negative), or the uncatchable MemoryError of the size check.
template <class Kind>
Result<std::string, RunError> replaced(Heap& heap, std::string_view text, std::string_view old, std::string_view with,
                                       int64_t count) {
  const uint64_t estimate = replace_size_estimate(text.size(), old.size(), with.size(), count);
  JEQ_TRY(check_allocation_estimate(heap, estimate));
  const TextDeadline deadline = Kind::deadline(heap);
  if (count == 0 || (!old.empty() && old.size() > text.size())) {
    JEQ_TRY(deadline.check());
    return std::string(text);
  }
  std::string out;
  out.reserve(static_cast<size_t>(estimate));
  auto r = old.empty() ? insert_between<Kind>(text, with, count, deadline, out)
                       : replace_matches(text, old, with, count, deadline, out);
  JEQ_TRY(r);
  return out;
}

template <class Kind>
Result<Value, RunError> replace_method(Vm& vm, std::string_view text, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<3> bound(Kind::kReplaceSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto old_given = bound.take_required(0);
  JEQ_TRY(old_given);
  OwnedValue old_value(heap, *old_given);
  auto new_given = bound.take_required(1);
  JEQ_TRY(new_given);
  OwnedValue new_value(heap, *new_given);
  const std::optional<Value> count_given = bound.take(2);
  OwnedValue count_value(heap, count_given.value_or(Value::none()));
  auto old = Kind::arg(vm, old_value.get());
  JEQ_TRY(old);
  auto with = Kind::arg(vm, new_value.get());
  JEQ_TRY(with);
  int64_t count = -1;
  if (count_given) {
    auto n = value_to_index(vm, count_value.get());
    JEQ_TRY(n);
    count = *n;
  }
  auto out = replaced<Kind>(heap, text, *old, *with, count);
  JEQ_TRY(out);
  return Kind::make(heap, std::move(*out));
}

}  // namespace jeq::interp::text
