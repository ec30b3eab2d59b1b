// repr() and str() of every value: one family of writers over a text sink,
// used with a growable text (repr, str, f-string fields) and with the
// byte-budgeted BoundedWriter (assertion messages), giving the same text up
// to the budget.
//
// Writers may run Python code (__repr__, __str__) that changes what is being
// rendered; they hold their own reference to every nested value and re-read
// lengths at each step. A rendering takes one level of the run's nesting
// budget per container, marks references back to an object still being
// rendered ("[...]"), and cuts long walks at the deadline (", ...[timeout]").
// Everything here runs on the thread of its run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "interp/compile/function.h"
#include "interp/heap/context.h"
#include "interp/ops/step.h"
#include "interp/value/bounded_writer.h"
#include "interp/value/identity.h"

namespace jeq::interp {

class Vm;

// The heap objects whose repr is being written, from the outermost in: a
// reference to one of them is a cycle. Insertions and removals nest; a new
// set holds no storage, and a deep path is indexed for its lookups.
class HeapIdSet {
 public:
  bool contains(HeapId id) const;
  void insert(HeapId id);
  void remove(HeapId id);
  size_t size() const { return path_.size(); }

 private:
  static constexpr size_t kScanLimit = 16;
  std::vector<HeapId> path_;
  std::unordered_multiset<HeapId> index_;  // the path, while it is longer than kScanLimit
};

// What the writers reach of the running interpreter: the context (heap,
// interned data, user code, and the nesting depth that Python frames and
// native levels share against the run's recursion limit), and the program's
// function table for function names.
struct TextEnv {
  InterpContext& ctx;
  const FunctionTable& functions;
};
TextEnv text_env(Vm& vm);

// The repr written into a sink, nested objects marked through `guard`.
// A refused write ends the rendering with an internal error; the text
// written before any failure stays in the sink.
Result<void, RunError> write_repr(const TextEnv& env, const Value& v, TextSink& out, HeapIdSet& guard);
Result<void, RunError> write_repr_bounded(const TextEnv& env, const Value& v, BoundedWriter& out, HeapIdSet& guard);
// The repr of the object under an open reader, written by its kind's writer.
Result<void, RunError> write_heap_repr(const TextEnv& env, const HeapPtr& entry, TextSink& out, HeapIdSet& guard);

// repr() and str() as str values: the static ids of "None", "True",
// "False", "Ellipsis", "NotImplemented" and "", the one-character ids, else
// a new heap str. The text of a rendering grows only within what the run's
// memory bound leaves; past it the run ends with the MemoryError.
Result<Value, RunError> repr_value(const TextEnv& env, const Value& v);
Result<Value, RunError> value_to_str(const TextEnv& env, const Value& v);
// The same as texts, for callers that go on building text.
Result<std::string, RunError> repr_text(const TextEnv& env, const Value& v);
Result<std::string, RunError> str_text_of(const TextEnv& env, const Value& v);
// The texts of repr() and str() in the running machine.
Result<std::string, RunError> value_repr(Vm& vm, const Value& v);
Result<std::string, RunError> value_str(Vm& vm, const Value& v);
// ascii(): the repr with every non-ASCII character escaped.
Result<Value, RunError> ascii_value(const TextEnv& env, const Value& v);

// The repr cut at `budget` bytes, at a character boundary, followed by "…"
// when cut; once cut, whatever stopped the rendering only marks the cut.
Result<std::string, RunError> bounded_repr(const TextEnv& env, const Value& v, uint32_t budget);

// Calls the instance's __str__ or __repr__ (by `name`): its str result
// (owned), none when the class has no such method, or the TypeError
// "{name} returned non-string (type {type})".
Result<std::optional<Value>, RunError> call_str_dunder(InterpContext& ctx, HeapId instance, std::string_view name);

// id() of a value: an Int below 2^63, else a new heap big integer.
Result<Value, RunError> value_id_int(Heap& heap, const Value& v);
// An identity number in lower-case hexadecimal without prefix ("0" for 0).
[[nodiscard]] bool write_identity_hex(IdentityKey id, TextSink& out);

// The MemoryError of an allocation of `bytes` the allocator refused: the
// run ends as it would at its bound, never the process.
RunError allocation_failed(Heap& heap, uint64_t bytes);

// str() of an exception: empty without a message, the quoted key for a
// KeyError, else the message.
std::string exception_str_text(const SimpleException& e);

}  // namespace jeq::interp
