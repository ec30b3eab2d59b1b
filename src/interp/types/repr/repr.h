// The repr renderer: repr() and str() of every value, one family of writers
// over a text sink, used with a growable text (repr, str, f-string fields)
// and with the byte-budgeted BoundedWriter (assertion messages), giving the
// same text up to the budget. Every layer reaches it through the entry
// points of src/interp/ops/text_render.h, which `install_renderer` fills.
//
// Writers may run Python code (__repr__, __str__) that changes what is being
// rendered; they hold their own reference to every nested value and re-read
// lengths at each step. A rendering takes one level of the run's nesting
// budget per container, marks references back to an object still being
// rendered ("[...]"), and cuts long walks at the deadline (", ...[timeout]").
// Everything here runs on the thread of its run.
#pragma once

#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "interp/value/bounded_writer.h"
#include "interp/value/identity.h"
#include "interp/vm/text.h"

namespace jeq::interp {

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

// The repr written into a sink, nested objects marked through `guard`.
// A refused write ends the rendering with an internal error; the text
// written before any failure stays in the sink.
Result<void, RunError> write_repr(const TextEnv& env, const Value& v, TextSink& out, HeapIdSet& guard);

// Calls the instance's __str__ or __repr__ (by `name`): its str result
// (owned), none when the class has no such method, or the TypeError
// "{name} returned non-string (type {type})".
Result<std::optional<Value>, RunError> call_str_dunder(InterpContext& ctx, HeapId instance, std::string_view name);

// id() of a value: an Int below 2^63, else a new heap big integer.
Result<Value, RunError> value_id_int(Heap& heap, const Value& v);
// An identity number in lower-case hexadecimal without prefix ("0" for 0).
[[nodiscard]] bool write_identity_hex(IdentityKey id, TextSink& out);

namespace types {

// Installs the renderer as the machine's (again on later calls, which is
// harmless).
void install_renderer();

}  // namespace types
}  // namespace jeq::interp
