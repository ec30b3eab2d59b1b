// The renderer: the guard set, what the writers share, the walk from a value
// to its kind's writer, and the entry points the machine calls.
#include "interp/types/repr/repr.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/ops/big.h"
#include "interp/ops/seq.h"
#include "interp/types/repr/write.h"
#include "interp/value/text_forms.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {

// ---- The guard set.

bool HeapIdSet::contains(HeapId id) const {
  if (path_.empty()) return false;
  // A non-empty index_ holds the same ids as path_, so it can answer alone. For short paths it is
  // empty and the scan below does the work.
  if (!index_.empty()) return index_.contains(id);
  for (HeapId x : path_) {
    if (x == id) return true;
  }
  return false;
}

void HeapIdSet::insert(HeapId id) {
  path_.push_back(id);
  if (!index_.empty()) {
    index_.insert(id);
  } else if (path_.size() > kScanLimit) {
    // The first insert that takes the path past kScanLimit copies the whole path, the new id
    // included. Later inserts add one id at a time.
    index_.insert(path_.begin(), path_.end());
  }
}

void HeapIdSet::remove(HeapId id) {
  // Ids must be removed in the reverse order of their insertion, so the one being removed has to
  // be the last on the path.
  if (path_.empty() || path_.back() != id) fatal("HeapIdSet::remove out of nesting order");
  path_.pop_back();
  if (index_.empty()) return;
  if (path_.size() <= kScanLimit) {
    // Back at the limit the index is emptied, not trimmed: contains trusts any non-empty index,
    // and insert would add to a stale one instead of rebuilding it.
    index_.clear();
  } else {
    // Erasing through the iterator takes out one entry, matching the one id popped from path_.
    index_.erase(index_.find(id));
  }
}

// ---- Shared pieces of the writers.

bool fail(ReprRun& run, RunError e) {
  // The first failure is kept, and later ones raised while the writers unwind do not replace it.
  // The false result lets a writer end with "return fail(...)".
  if (!run.failure) run.failure.emplace(std::move(e));
  return false;
}

// Stands in for sink writes that report nothing but false. If a more exact error is already
// recorded, fail keeps that one.
bool refused(ReprRun& run) {
  return fail(run, RunError::internal("unexpected formatting error: an error occurred when formatting an argument"));
}

Result<void, RunError> outcome(ReprRun& run, bool ok) {
  if (ok) return {};
  // A writer that returns false must have gone through fail or refused first; otherwise there
  // would be no error to hand on.
  if (!run.failure) fatal("a failed rendering records its failure");
  return err(std::move(*run.failure));
}

bool put_i64(ReprRun& run, TextSink& out, int64_t n) {
  // The longest value, -9223372036854775808, takes 20 characters, so the buffer is large enough
  // and the conversion's error code is not needed. to_chars adds no terminator, so the length
  // comes from r.ptr.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return put(run, out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

bool put_u64(ReprRun& run, TextSink& out, uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  return put(run, out, std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

bool put_literal(ReprRun& run, TextSink& out, std::string_view text) {
  return write_str_literal(text, out) || refused(run);
}

bool write_identity_hex(IdentityKey id, TextSink& out) {
  // The key is up to 128 bits wide, and at four bits a digit that is at most 32 digits.
  char buf[32];
  size_t n = sizeof buf;
  // Digits are filled in from the end of the buffer, lowest first: 0x2af stores f, then a, then 2.
  // Testing after the step makes zero come out as "0" and not as empty text.
  do {
    buf[--n] = "0123456789abcdef"[static_cast<unsigned>(id & 15)];
    id >>= 4;
  } while (id != 0);
  return out.write_str(std::string_view(buf + n, sizeof buf - n));
}

bool put_identity(ReprRun& run, TextSink& out, IdentityKey id) {
  return put(run, out, "0x") && (write_identity_hex(id, out) || refused(run));
}

// enter_native gives a true result when the level could not be entered, hence the negation. ctx_
// has to be declared before entered_ in the class, since it is used to initialise it.
Nesting::Nesting(ReprRun& run) : ctx_(run.ctx), entered_(!ctx_.enter_native()) {}

bool walk_deadline_passed(uint64_t k, const ResourceTracker& tracker) {
  // The clock is looked at once in 64 elements, at k = 63, 127, 191 and so on, to keep long walks
  // cheap. Without a time limit it is never read.
  if (k == 0 || (k & 63) != 63 || !tracker.time_limit) return false;
  return *tracker.time_limit < tracker.time_used();
}

bool write_value_run(ReprRun& run, const Value* values, size_t n, TextSink& out) {
  for (size_t k = 0; k < n; ++k) {
    if (k > 0) {
      // Past the deadline the marker takes the place of the separator and all remaining values.
      // Unless the put fails, the result is true, so the caller goes on to close its brackets.
      if (walk_deadline_passed(k, run.heap.tracker())) return put(run, out, kTimeoutMarker);
      if (!put(run, out, ", ")) return false;
    }
    if (!write_value(run, values[k], out)) return false;
  }
  return true;
}

bool write_items_in_place(ReprRun& run, const ItemsPtr items, TextSink& out) {
  // The size is read again on every pass, because rendering an item may change the container.
  for (size_t k = 0; k < items.size(); ++k) {
    if (k > 0) {
      if (walk_deadline_passed(k, run.heap.tracker())) return put(run, out, kTimeoutMarker);
      if (!put(run, out, ", ")) return false;
    }
    // The item is held while it is written, so it does not depend on the container keeping it.
    const HeldValue item(run.heap, items[k]);
    if (!write_value(run, item.get(), out)) return false;
  }
  return true;
}

bool check_copy_room(ReprRun& run, uint64_t entries, uint64_t bytes_each) {
  uint64_t bytes = 0;
  // A product too large for 64 bits becomes the largest value, so the memory check sees a huge
  // request and not a small wrapped one.
  if (__builtin_mul_overflow(entries, bytes_each, &bytes)) bytes = UINT64_MAX;
  auto m = run.heap.tracker().check_memory(bytes);
  return m.ok() || fail(run, m.error().into_run_error());
}

bool write_default_form(ReprRun& run, std::string_view type_name, HeapId id, TextSink& out) {
  return put(run, out, "<") && put(run, out, type_name) && put(run, out, " object at ") &&
         put_identity(run, out, value_identity_key(Value::ref(id))) && put(run, out, ">");
}

namespace {

size_t render_room(Heap& heap) {
  const MemoryAccount& a = heap.account();
  // The subtraction is unsigned, so an account already at or over its bound gives 0. With a bound
  // of 1000 and 400 live, 600 bytes are left.
  const uint64_t left = a.live() >= a.bound() ? 0 : a.bound() - a.live();
  return static_cast<size_t>(std::min<uint64_t>(left, SIZE_MAX - 2));
}

}  // namespace

// The room is measured once, here, so memory taken on the heap during the rendering does not lower
// the sink's limit.
RenderText::RenderText(std::string& out, Heap& heap) : TextSink(&out, render_room(heap)), heap_(heap) {}

RunError RenderText::exceeded() const { return allocation_failed(heap_, wanted()); }

std::string_view function_name(const ReprRun& run, FunctionId f) {
  // The id indexes the function table directly, so it is checked against the table's size first.
  if (f >= run.env.functions.size()) fatal("Function not found");
  return run.interns.get_str(run.env.functions[f].name.name);
}

namespace {

// The marker of an object met again while it is still being rendered.
std::string_view cycle_marker(HeapKind kind) {
  switch (kind) {
    case HeapKind::List: return "[...]";
    case HeapKind::Tuple: return "(...)";
    case HeapKind::Dict: return "{...}";
    default: return kind_table(kind).cycle_marker;
  }
}

bool write_ref(ReprRun& run, HeapId id, TextSink& out) {
  const HeapKind kind = run.heap.get(id).kind();
  // A list that contains itself is put in the guard on the first visit and found here on the
  // second, which gives "[[...]]".
  if (run.guard.contains(id)) return put(run, out, cycle_marker(kind));
  // An instance is not entered (only its dataclass form enters itself), and
  // an object that holds no references cannot be met again inside itself.
  if (kind == HeapKind::Instance || !is_container_kind(kind)) return write_heap(run, run.heap.read_ptr(id), out);
  run.guard.insert(id);
  const bool ok = write_heap(run, run.heap.read_ptr(id), out);
  // There is no return between insert and remove, so the id also leaves the guard when the writer
  // fails. A leftover id would make the enclosing object's remove end in fatal.
  run.guard.remove(id);
  return ok;
}

}  // namespace

bool write_value(ReprRun& run, const Value& v, TextSink& out) {
  if (v.is(ValueKind::Ref)) return write_ref(run, v.as_ref(), out);
  return write_immediate(run, v, out);
}

// ---- HeapObject::write_repr.

bool write_heap(ReprRun& run, const HeapPtr& entry, TextSink& out) {
  if (const auto write = kind_table(entry.object().kind()).write_repr) return write(run, entry.id(), out);
  fatal("invalid HeapObject kind");
}

// ---- Entry points.

Result<void, RunError> write_repr(const TextEnv& env, const Value& v, TextSink& out, HeapIdSet& guard) {
  ReprRun run(env, guard);
  const bool ok = write_value(run, v, out);
  return outcome(run, ok);
}

Result<std::optional<Value>, RunError> call_str_dunder(InterpContext& ctx, HeapId instance, std::string_view name) {
  auto r = ctx.call_instance_dunder(instance, name, {});
  JEQ_TRY(r);
  // An empty optional means the call gave no value to use, which is different from an error raised
  // by the method.
  if (!r->has_value()) return std::optional<Value>();
  const Value v = **r;
  if (v.is(ValueKind::InternString) || (v.is(ValueKind::Ref) && ctx.heap().get(v.as_ref()).kind() == HeapKind::Str)) {
    // The returned str is still owned; the caller takes it over and must release it.
    return std::optional<Value>(v);
  }
  // The type name is taken before the release, since releasing may free the object it is read
  // from.
  const std::string type = value_type_name(v, ctx.heap(), ctx.interns());
  ctx.heap().release(v);
  return err(exc_error(ExcType::TypeError, std::string(name) + " returned non-string (type " + type + ")"));
}

Result<Value, RunError> value_id_int(Heap& heap, const Value& v) {
  const IdentityKey id = value_identity_key(v);
  // Keys below 2^63 fit a plain integer. Larger ones become a big integer from two 64-bit digits,
  // lowest first: 2^64 + 5 gives {5, 1}.
  if (id < (IdentityKey(1) << 63)) return Value::integer(static_cast<int64_t>(id));
  const uint64_t digits[2] = {static_cast<uint64_t>(id), static_cast<uint64_t>(id >> 64)};
  auto big = BigInt::from_magnitude(BigIntSign::Positive, std::span<const uint64_t>(digits, 2));
  if (!big.ok()) fatal("identity values are integers");
  return heap.new_object(LongInt{std::move(*big)});
}

Result<std::string, RunError> render_repr_text(const TextEnv& env, const Value& v) {
  return render(env, [&v](ReprRun& run, TextSink& out) { return write_value(run, v, out); });
}

namespace {

Result<Value, RunError> render_ascii_value(const TextEnv& env, const Value& v) {
  auto text = render_repr_text(env, v);
  JEQ_TRY(text);
  Heap& heap = env.ctx.heap();
  // Allows for the text plus one and a half times its length, so 100 bytes ask for 250. The
  // addition saturates instead of wrapping.
  const uint64_t estimate = sat_add(text->size(), text->size() * 3 / 2);
  JEQ_TRY(check_allocation_estimate(heap, estimate));
  std::string escaped;
  try {
    escaped = ascii_escape(*text);
  } catch (const std::bad_alloc&) {
    // The estimate can pass and the real allocation still fail, so that exception is turned into
    // the run's ordinary memory error.
    return err(allocation_failed(heap, estimate));
  }
  return str_value_from_text(heap, std::move(escaped));
}

Result<std::string, RunError> render_bounded_repr(const TextEnv& env, const Value& v, uint32_t budget) {
  BoundedWriter out(budget);
  HeapIdSet guard;
  auto r = write_repr(env, v, out, guard);
  // Truncation is tested before the error, because a writer that has run out of budget also makes
  // write_repr fail. The cut text is then the wanted result, and r is dropped.
  if (out.truncated()) return out.take_text() + "\xe2\x80\xa6";
  JEQ_TRY(r);
  return out.take_text();
}

constexpr TextRenderer kRenderer{
    .repr_text = render_repr_text,
    .str_text = render_str_text,
    .heap_str_value = render_heap_str_value,
    .ascii_value = render_ascii_value,
    .bounded_repr = render_bounded_repr,
};

}  // namespace

// The address of the table is handed over. kRenderer has static storage, so the pointer stays
// valid for as long as the program runs.
void types::install_renderer() { install_text_renderer(&kRenderer); }

}  // namespace jeq::interp
