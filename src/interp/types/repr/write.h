// What the writers of the repr family share: the state of one rendering,
// the checked writes, the nesting level a container takes and the deadline
// test of long walks. Every kind's writer is its `write_repr` row in the
// kind table, filled from the kind's folder (the machine's own kinds from
// this one).
//
// Writers recurse once per nesting level, up to the run's recursion limit,
// so they keep their frames small: each returns a plain success flag and
// leaves its failure in the rendering, and each kind's writer is a function
// of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/types/repr/repr.h"

namespace jeq::interp {

// One rendering: the environment, the guard set of the objects being
// rendered, and the first failure.
struct ReprRun {
  ReprRun(const TextEnv& e, HeapIdSet& g)
      : env(e), ctx(e.ctx), heap(e.ctx.heap()), interns(e.ctx.interns()), guard(g) {}

  const TextEnv& env;
  InterpContext& ctx;
  Heap& heap;
  const Interns& interns;
  HeapIdSet& guard;
  std::optional<RunError> failure;
  std::string scratch;  // for leaf texts, reused
};

// Records a failure and answers false, for `return fail(run, error);`.
bool fail(ReprRun& run, RunError e);
// The failure of a refused write: the internal "unexpected formatting error".
bool refused(ReprRun& run);
// The result of a rendering: its failure, or success.
Result<void, RunError> outcome(ReprRun& run, bool ok);

inline bool put(ReprRun& run, TextSink& out, std::string_view s) { return out.write_str(s) || refused(run); }
bool put_i64(ReprRun& run, TextSink& out, int64_t n);
bool put_u64(ReprRun& run, TextSink& out, uint64_t n);
bool put_literal(ReprRun& run, TextSink& out, std::string_view text);  // a str literal
bool put_identity(ReprRun& run, TextSink& out, IdentityKey id);        // "0x" and the hex digits

// Value::write_repr and HeapObject::write_repr.
bool write_value(ReprRun& run, const Value& v, TextSink& out);
bool write_heap(ReprRun& run, const HeapPtr& entry, TextSink& out);
// The writer of every variant but Ref.
bool write_immediate(ReprRun& run, const Value& v, TextSink& out);

// One level of nesting for a container's contents, against the run's
// recursion limit (frames and native levels together) and the native
// nesting limit. When a limit is reached, or the deadline has passed, the
// level is not entered and the writer shows its marker (the run's own
// deadline check ends it soon after).
class Nesting {
 public:
  explicit Nesting(ReprRun& run);
  ~Nesting() {
    if (entered_) ctx_.leave_native();
  }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;
  bool entered() const { return entered_; }

 private:
  InterpContext& ctx_;
  bool entered_ = false;
};

// Whether a walk must stop before its element at position k: only at
// k >= 1 with k mod 64 = 63, when the run's time limit has passed.
bool walk_deadline_passed(uint64_t k, const ResourceTracker& tracker);
inline constexpr std::string_view kTimeoutMarker = ", ...[timeout]";

// A new reference held for the duration of a nested rendering.
class HeldValue {
 public:
  HeldValue(Heap& heap, const Value& v) : heap_(heap), v_(clone_ref(v, heap)) {}
  ~HeldValue() { heap_.release(v_); }
  HeldValue(const HeldValue&) = delete;
  HeldValue& operator=(const HeldValue&) = delete;
  const Value& get() const { return v_; }

 private:
  Heap& heap_;
  Value v_;
};

// Renders values the caller holds, separated by ", ", cut at the deadline.
bool write_value_run(ReprRun& run, const Value* values, size_t n, TextSink& out);

// Renders the items of a list or tuple walked in place, separated by ", ",
// cut at the deadline: the length is read again before each item, since an
// item's repr may change the container.
bool write_items_in_place(ReprRun& run, ItemsPtr items, TextSink& out);

// Whether the run's memory bound leaves room for a copy of `entries` items
// of `bytes_each` bytes; the MemoryError is recorded when it does not.
bool check_copy_room(ReprRun& run, uint64_t entries, uint64_t bytes_each);

// "<{type} object at 0x{id}>" for the object in slot `id`.
bool write_default_form(ReprRun& run, std::string_view type_name, HeapId id, TextSink& out);

// The growable text of one rendering. It takes no more than what the run's
// memory bound leaves at its start: a text past that would only be refused
// when its str is placed, after the process had to hold it.
class RenderText final : public TextSink {
 public:
  RenderText(std::string& out, Heap& heap);
  // The MemoryError of a text that grew past the room.
  RunError exceeded() const;

 private:
  Heap& heap_;
};

// Runs one rendering into a new text with a fresh guard set.
template <class Write>
Result<std::string, RunError> render(const TextEnv& env, Write&& write) {
  std::string text;
  HeapIdSet guard;
  RenderText sink(text, env.ctx.heap());
  ReprRun run(env, guard);
  const bool ok = write(run, static_cast<TextSink&>(sink));
  if (sink.truncated()) return err(sink.exceeded());
  JEQ_TRY(outcome(run, ok));
  return text;
}

// The renderer's side of the entry points of src/interp/ops/text_render.h:
// the repr text of any value, the str text of a reference to anything but a
// str, and str() of such a reference as a new str value.
Result<std::string, RunError> render_repr_text(const TextEnv& env, const Value& v);
Result<std::string, RunError> render_str_text(const TextEnv& env, const Value& v);
Result<Value, RunError> render_heap_str_value(const TextEnv& env, const Value& v);

// The name of a function of the program; fatal for an id beyond the table.
std::string_view function_name(const ReprRun& run, FunctionId f);

}  // namespace jeq::interp
