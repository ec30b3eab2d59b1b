// What the writers of the repr family share: the state of one rendering,
// the checked writes, the nesting level a container takes, the deadline test
// of long walks, and the per-kind writers the dispatcher calls.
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
#include "interp/vm/text.h"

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

// The per-kind writers, by the part of the family they belong to.
bool write_list(ReprRun& run, const List& l, TextSink& out);
bool write_tuple(ReprRun& run, const Tuple& t, TextSink& out);
bool write_named_tuple(ReprRun& run, const NamedTuple& t, TextSink& out);
bool write_named_tuple_class(ReprRun& run, const NamedTupleClass& c, TextSink& out);
bool write_range(ReprRun& run, const Range& r, TextSink& out);
bool write_slice(ReprRun& run, const Slice& s, TextSink& out);

bool write_dict(ReprRun& run, HeapId id, TextSink& out);
bool write_dict_view(ReprRun& run, HeapKind kind, HeapId dict, TextSink& out);
bool write_set(ReprRun& run, const SetStorage& s, std::string_view type_name, TextSink& out);

bool write_host_instance(ReprRun& run, const HostClass& h, TextSink& out);
bool write_instance(ReprRun& run, HeapId id, TextSink& out);
bool write_function(ReprRun& run, FunctionId f, TextSink& out);
bool write_exception(ReprRun& run, const SimpleException& e, TextSink& out);
bool write_iterator(ReprRun& run, const HeapObject& o, HeapId id, TextSink& out);
bool write_long_int(ReprRun& run, const BigInt& v, TextSink& out);

bool write_dataclass_field(ReprRun& run, const DataclassField& f, TextSink& out);
bool write_dataclass_params(ReprRun& run, const DataclassParams& p, TextSink& out);
bool write_path(ReprRun& run, const Path& p, TextSink& out);
bool write_open_file(ReprRun& run, const OpenFile& f, TextSink& out);
bool write_re_pattern(ReprRun& run, const RePattern& p, TextSink& out);
bool write_re_match(ReprRun& run, ReMatch& m, TextSink& out);
bool write_partial(ReprRun& run, const Partial& p, TextSink& out);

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

// The name of a function of the program; fatal for an id beyond the table.
std::string_view function_name(const ReprRun& run, FunctionId f);

// The text of a match's str subject (fatal for any other subject), and the
// match's span in characters, computed from its byte offsets on first use.
std::string_view re_match_subject(Heap& heap, const Interns& interns, const ReMatch& m);
std::pair<int64_t, int64_t> re_match_span(Heap& heap, const Interns& interns, ReMatch& m);

// "_DataclassParams(...)" with its two flags.
std::string dataclass_params_text(const DataclassParams& p);

}  // namespace jeq::interp
