#include "interp/types/sequences/slice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/char_index.h"
#include "interp/ops/seq.h"

namespace jeq::interp::types {
namespace {

// The quotient (stop - start) / step rounded away from zero when the
// remainder has the sign of the step; not positive when nothing lies between.
__int128 signed_step_count(__int128 start, __int128 stop, __int128 step) {
  const __int128 span = stop - start;
  __int128 n = span / step;
  if (span % step != 0 && ((span < 0) == (step < 0))) ++n;
  return n;
}

__int128 step_count(__int128 start, __int128 stop, __int128 step) {
  const __int128 n = signed_step_count(start, stop, step);
  return n > 0 ? n : 0;
}

// The count of positions between two normalised bounds, which lie within
// -1 .. INT64_MAX: a unit step (nearly every slice) needs no division.
uint64_t bounded_step_count(int64_t start, int64_t stop, int64_t step) {
  if (step == 1) return stop > start ? static_cast<uint64_t>(stop - start) : 0;
  if (step == -1) return start > stop ? static_cast<uint64_t>(start - stop) : 0;
  return static_cast<uint64_t>(step_count(start, stop, step));
}

// The per-operation counter of a slice walk: the clock is read before the
// 64th, 128th, ... selected item, never for smaller slices.
class SliceWalk {
 public:
  explicit SliceWalk(Vm& vm) : vm_(vm) {}
  Result<void, RunError> step() {
    if ((counter_++ & 63) == 63) [[unlikely]]
      return check();
    return {};
  }
  // The check before item `i` of a walk that counts its own items.
  Result<void, RunError> before(uint64_t i) {
    if ((i & 63) == 63) [[unlikely]]
      return check();
    return {};
  }

 private:
  Result<void, RunError> check() {
    if (auto t = vm_.heap().tracker().check_time(); !t.ok()) return err(t.error().into_run_error());
    return {};
  }
  Vm& vm_;
  uint64_t counter_ = 0;
};

// The selected bytes of an ASCII text or of bytes, written in place. The
// items between two of the walk's clock readings are copied as one run:
// by memcpy forwards, eight bytes reversed at a time backwards, by a plain
// loop for any other step.
Result<std::string, RunError> select_bytes(Vm& vm, std::string_view data, const SliceIndices& idx) {
  SliceWalk walk(vm);
  std::string out(idx.count, '\0');
  const int64_t step = idx.step;
  for (uint64_t i = 0; i < idx.count;) {
    JEQ_TRY(walk.before(i));
    const uint64_t end = std::min<uint64_t>(idx.count, (i & 63) == 63 ? i + 64 : (i | 63));
    const char* from = data.data() + idx.start + static_cast<int64_t>(i) * step;
    char* to = out.data() + i;
    const uint64_t n = end - i;
    if (step == 1) {
      std::memcpy(to, from, n);
    } else if (step == -1) {
      uint64_t k = 0;
      for (; k + 8 <= n; k += 8) {
        uint64_t word = 0;
        std::memcpy(&word, from - k - 7, 8);
        word = __builtin_bswap64(word);
        std::memcpy(to + k, &word, 8);
      }
      for (; k < n; ++k) to[k] = *(from - k);
    } else {
      for (uint64_t k = 0; k < n; ++k) to[k] = from[static_cast<int64_t>(k) * step];
    }
    i = end;
  }
  return out;
}

Result<Value, RunError> sliced_str_value(Vm& vm, std::string text) {
  return str_value_from_text(vm.heap(), std::move(text));
}

RunError step_zero_error() { return exc_error(ExcType::ValueError, "slice step cannot be zero"); }

// The positions a slice of a nonzero step selects from `length` items. Inline
// in the walks of this file: a list's slice is a few dozen instructions in all.
[[gnu::always_inline]] inline SliceIndices normalized_indices(const Slice& s, uint64_t length) {
  const int64_t len = static_cast<int64_t>(std::min<uint64_t>(length, INT64_MAX));
  const int64_t step = s.step.value_or(1);
  // A negative bound plus a length of at most INT64_MAX stays in range.
  auto bound = [&](std::optional<int64_t> b, int64_t absent, int64_t lo, int64_t hi) {
    if (!b) return absent;
    int64_t v = *b;
    if (v < 0) v += len;
    return std::clamp<int64_t>(v, lo, hi);
  };
  SliceIndices r;
  r.step = step;
  if (step > 0) {
    r.start = bound(s.start, 0, 0, len);
    r.stop = bound(s.stop, len, 0, len);
  } else {
    r.start = bound(s.start, len - 1, -1, len - 1);
    r.stop = bound(s.stop, -1, -1, len - 1);
  }
  r.count = bounded_step_count(r.start, r.stop, r.step);
  return r;
}

}  // namespace

__int128 range_length(const Range& r) { return step_count(r.start, r.stop, r.step); }

Result<SliceIndices, RunError> slice_indices(const Slice& s, uint64_t length) {
  if (s.step == 0) return err(step_zero_error());
  return normalized_indices(s, length);
}

Result<Value, RunError> slice_str(Vm& vm, std::string_view text, bool ascii, const Slice& s) {
  const uint64_t chars = ascii ? text.size() : text_char_count(text);
  auto idx = slice_indices(s, chars);
  JEQ_TRY(idx);
  if (ascii) {
    auto out = select_bytes(vm, text, *idx);
    JEQ_TRY(out);
    return sliced_str_value(vm, std::move(*out));
  }
  SliceWalk walk(vm);
  std::string out;
  if (idx->count == 0) return sliced_str_value(vm, std::move(out));
  // Find the first selected character, then move by whole characters:
  // forwards skipping lead bytes, backwards over continuation bytes.
  size_t pos = utf8_byte_offset(text, static_cast<uint64_t>(idx->start));
  for (uint64_t i = 0; i < idx->count; ++i) {
    JEQ_TRY(walk.step());
    const size_t len = utf8_char_len(static_cast<uint8_t>(text[pos]));
    out.append(text.substr(pos, len));
    if (i + 1 == idx->count) break;
    if (idx->step > 0) {
      for (int64_t k = 0; k < idx->step && pos < text.size(); ++k) {
        pos += utf8_char_len(static_cast<uint8_t>(text[pos]));
      }
    } else {
      for (int64_t k = 0; k < -idx->step && pos > 0; ++k) {
        do {
          --pos;
        } while (pos > 0 && is_utf8_continuation(static_cast<uint8_t>(text[pos])));
      }
    }
  }
  return sliced_str_value(vm, std::move(out));
}

Result<Value, RunError> slice_bytes(Vm& vm, std::string_view bytes, const Slice& s) {
  auto idx = slice_indices(s, bytes.size());
  JEQ_TRY(idx);
  auto out = select_bytes(vm, bytes, *idx);
  JEQ_TRY(out);
  // A bytes slice is always a new object, empty and one-byte ones too.
  return vm.heap().new_object(HeapBytes{std::move(*out), 0});
}

namespace {

// Appends the items `idx` selects from `src` to `out`, which has room for
// them, with a new reference each; answers whether any is a reference. The
// clock is read before the 64th, 128th, ... item, as the walk reads it: the
// items go over in runs of 64 (forwards or backwards, as the step runs) with
// the check between two runs, so a slice of fewer than 64 items is one run.
// A source whose flag says it holds no reference needs no counting pass.
// On a refusal the items copied so far are released and `out` is emptied.
Result<bool, RunError> copy_selected(Vm& vm, ValueVec& out, const Value* src, bool source_refs,
                                     const SliceIndices& idx) {
  Heap& heap = vm.heap();
  const int64_t step = idx.step;
  int64_t at = idx.start;
  bool refs = false;
  for (uint64_t i = 0; i < idx.count;) {
    if ((i & 63) == 63) [[unlikely]] {
      if (auto t = heap.tracker().check_time(); !t.ok()) {
        release_all(heap, out);
        return err(t.error().into_run_error());
      }
    }
    const uint64_t end = std::min<uint64_t>(idx.count, (i & 63) == 63 ? i + 64 : (i | 63));
    const uint64_t n = end - i;
    Value* to = out.extend_reserved(n);
    const Value* from = src + at;
    if (step == 1) {
      copy_records(to, from, n);
    } else if (step == -1) {
      for (uint64_t k = 0; k < n; ++k) std::memcpy(static_cast<void*>(to + k), from - k, sizeof(Value));
    } else {
      for (uint64_t k = 0; k < n; ++k) {
        std::memcpy(static_cast<void*>(to + k), from + static_cast<int64_t>(k) * step, sizeof(Value));
      }
    }
    at += static_cast<int64_t>(n) * step;
    if (source_refs) {
      for (uint64_t k = i; k < end; ++k) {
        const Value& v = out[k];
        if (v.is(ValueKind::Ref)) {
          heap.inc_ref(v.as_ref());
          refs = true;
        }
      }
    }
    i = end;
  }
  return refs;
}

// The selected items in a block of exactly their count, charged once (a
// short block is a kept one, taken without a call), and whether any is a
// reference.
struct Selected {
  ValueVec items;
  bool has_refs = false;
};
template <class Items>
[[gnu::always_inline]] inline Result<void, RunError> select_into(Vm& vm, Selected& out, const Items& items,
                                                                 bool source_refs, const Slice& s) {
  if (s.step == 0) [[unlikely]]
    return err(step_zero_error());
  const SliceIndices idx = normalized_indices(s, items.size());
  if (idx.count == 0) return {};
  if (auto r = out.items.reserve_first(vm.heap().account(), idx.count); !r.ok()) [[unlikely]]
    return err(r.error().into_run_error());
  auto refs = copy_selected(vm, out.items, items.data(), source_refs, idx);
  JEQ_TRY(refs);
  out.has_refs = *refs;
  return {};
}

[[gnu::always_inline]] inline Result<Value, RunError> sliced_list(Vm& vm, const List& list, const Slice& s) {
  Selected out;
  JEQ_TRY(select_into(vm, out, list.items, list.has_refs, s));
  auto id = vm.heap().allocate_list(std::move(out.items), out.has_refs);
  if (!id.ok()) [[unlikely]]
    return err(id.error().into_run_error());
  return Value::ref(*id);
}

}  // namespace

Result<Value, RunError> slice_list(Vm& vm, const List& list, const Slice& s) { return sliced_list(vm, list, s); }

Result<Value, RunError> slice_list_at(Vm& vm, HeapId list, const Slice& s) {
  return sliced_list(vm, *vm.heap().get(list).get<List>(), s);
}

HeapId quick_list_slice(Heap& heap, HeapId id, const Slice& s) {
  if (s.step == 0) return 0;
  const List& list = *heap.get(id).get<List>();
  const SliceIndices idx = normalized_indices(s, list.items.size());
  const size_t n = idx.count;
  if (!short_list_fits(heap, n)) return 0;
  ValueVec items;
  if (!items.reserve_first(heap.account(), n).ok()) [[unlikely]]
    return 0;
  // Fewer items than the walk's run of 64: no read of the clock.
  Value* to = items.extend_reserved(n);
  const Value* from = list.items.data() + idx.start;
  for (size_t k = 0; k < n; ++k) {
    std::memcpy(static_cast<void*>(to + k), from, sizeof(Value));
    from += idx.step;
  }
  bool refs = false;
  if (list.has_refs) {
    for (size_t k = 0; k < n; ++k) {
      if (to[k].is(ValueKind::Ref)) {
        heap.inc_ref(to[k].as_ref());
        refs = true;
      }
    }
  }
  return place_short_list(heap, std::move(items), refs);
}

Result<Value, RunError> slice_tuple(Vm& vm, std::span<const Value> items, bool has_refs, const Slice& s) {
  Selected out;
  JEQ_TRY(select_into(vm, out, items, has_refs, s));
  if (out.items.empty()) return new_tuple_value(vm.heap(), std::move(out.items));
  auto id = vm.heap().allocate_tuple(std::move(out.items), out.has_refs);
  if (!id.ok()) return err(id.error().into_run_error());
  return Value::ref(*id);
}

Result<Value, RunError> slice_range(Vm& vm, const Range& r, const Slice& s) {
  const __int128 len = range_length(r);
  auto idx = slice_indices(s, static_cast<uint64_t>(std::min<__int128>(len, INT64_MAX)));
  JEQ_TRY(idx);
  const __int128 start = static_cast<__int128>(r.start) + static_cast<__int128>(idx->start) * r.step;
  const __int128 step = static_cast<__int128>(r.step) * idx->step;
  // The stop lies one new step past the last selected element; with
  // nothing selected the unclamped count keeps CPython's stop.
  const __int128 count = signed_step_count(idx->start, idx->stop, idx->step);
  const __int128 stop = start + count * step;
  auto fits = [](__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; };
  if (!fits(start) || !fits(step) || !fits(stop)) {
    return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C ssize_t"));
  }
  return vm.heap().new_object(
      Range{static_cast<int64_t>(start), static_cast<int64_t>(stop), static_cast<int64_t>(step)});
}

}  // namespace jeq::interp::types
