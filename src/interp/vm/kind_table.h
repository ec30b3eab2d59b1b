// The machine's half of the per-kind table (the design is in
// src/interp/ops/kind_ops.h): what the machine asks of a heap kind that its
// own switches do not answer inline. The types layer installs it with the
// operators' half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/vm/attrs.h"
#include "interp/vm/call_result.h"

namespace jeq::interp {

struct ReprRun;
class TextSink;

struct KindMachine {
  // The truth of an object (the heap for a kind that reads another object,
  // a dict view its dict); none: always true.
  bool (*truth)(const Heap& heap, const HeapObject& o) = nullptr;
  // A new iterator over the object (borrowed), for iter() and for loops.
  Result<Value, RunError> (*iter)(Heap& heap, HeapId object) = nullptr;
  // reversed() accepts the object.
  bool reversible = false;
  // One step of an iterator, read under the caller's guard: the next item
  // (owned), none when exhausted.
  Result<std::optional<Value>, RunError> (*advance)(Vm& vm, HeapId iterator) = nullptr;
  // How many items an iterator has left, 0 when it cannot tell.
  uint64_t (*length_hint)(Vm& vm, HeapId iterator) = nullptr;

  // The repr of an object under the renderer's guard, and the marker shown
  // for it when it is met again inside itself (repr and host exchange).
  bool (*write_repr)(ReprRun& run, HeapId object, TextSink& out) = nullptr;
  std::string_view cycle_marker = "...";

  // object[key] (a new reference) and object[key] = value (kept on success;
  // the machine releases it on failure); the key is borrowed.
  Result<Value, RunError> (*get_item)(Vm& vm, HeapId object, const Value& key) = nullptr;
  Result<void, RunError> (*set_item)(Vm& vm, HeapId object, const Value& key, Value value) = nullptr;

  // The kind goes to the host as a list of its items: how many it holds
  // now, and the item at a position (none past the end), borrowed.
  size_t (*exchange_len)(const HeapObject& o) = nullptr;
  const Value* (*exchange_item)(const HeapObject& o, size_t i) = nullptr;

  // The attribute reader (none when the kind has no such attribute), the
  // attribute writer (the value consumed) and the method table (the pack
  // consumed) of the kind.
  Result<std::optional<CallResult>, RunError> (*getattr)(Vm& vm, HeapId object, const AttrName& name) = nullptr;
  Result<void, RunError> (*setattr)(Vm& vm, HeapId object, const AttrName& name, Value value) = nullptr;
  Result<CallResult, RunError> (*call_attr)(Vm& vm, HeapId object, const AttrName& name, ArgValues args) = nullptr;

  // The str text of an object when it is not its repr (none: the repr).
  std::string (*str_text)(const Heap& heap, const HeapObject& o) = nullptr;
  // The object under a strftime-style format spec, for format() and
  // f-strings (none: the kind takes the generic spec).
  Result<std::string, RunError> (*strftime)(Heap& heap, const HeapObject& o, std::string_view format) = nullptr;
  // The kind has no methods: a method call is an AttributeError.
  bool no_methods = false;
  // The kind's own host form, for a kind that leaves as one value: none
  // when this object has none and leaves as its repr.
  std::optional<TeskObject> (*exchange_out)(const Heap& heap, const HeapObject& o) = nullptr;
  // A new iterator over an interned value of the kind (str, bytes), which
  // has no heap object for `iter`; the value is borrowed.
  Result<Value, RunError> (*iter_interned)(Vm& vm, const Value& v) = nullptr;
  // value[key] of an interned value of the kind (str, bytes): a new
  // reference; both are borrowed.
  Result<Value, RunError> (*get_item_interned)(Vm& vm, const Value& v, const Value& key) = nullptr;

  // The continuations of an open file once the host answered: its first
  // read's content (consumed) becomes its buffer and serves the read that
  // waited for it; a write's count (borrowed) moves its position.
  Result<Value, RunError> (*file_loaded)(Vm& vm, HeapId file, Value answer) = nullptr;
  Result<void, RunError> (*file_written)(Vm& vm, HeapId file, const Value& answer) = nullptr;

  // A call of the object (a partial), held by the caller for the whole
  // call; the pack is consumed.
  Result<CallResult, RunError> (*call)(Vm& vm, HeapId object, ArgValues args) = nullptr;

  // object[start:stop:step] with bounds already read, for a slice the
  // machine never builds (made for the subscript that follows at once): what
  // get_item gives for a slice object of those bounds.
  Result<Value, RunError> (*get_slice)(Vm& vm, HeapId object, const Slice& s) = nullptr;
  // The same slice where the object's row makes it at once with nothing
  // that can fail (a new object's id), else 0 with nothing done, for
  // get_slice to make.
  HeapId (*quick_slice)(Heap& heap, HeapId object, const Slice& s) = nullptr;

  // The value of a key a dict with a flavour lacks (a Counter's count 0, a
  // defaultdict's factory value): a new reference, or the error; the key is
  // borrowed. The dict's row only; a plain dict's miss is the machine's
  // KeyError.
  Result<Value, RunError> (*missing)(Vm& vm, HeapId dict, const Value& key) = nullptr;

  // A with statement accepts the object as its context manager (entered
  // and left through the natives' py_enter and py_exit).
  bool manages_context = false;
  // The OS call an open file's continuation waited on failed: the file
  // puts back what the continuation recorded of it.
  void (*file_failed)(Heap& heap, HeapId file, const OsCallContinuation& c) = nullptr;
  // Found in a class's namespace, the object binds to the instance it is
  // read or called through, as a user function does (a partial).
  bool binds_as_method = false;

  // The direct entry of the kind's method `name` called with `argc`
  // positional arguments and no keywords, which answers exactly what
  // `call_attr` answers for that call: a method call site keeps it in its
  // cache entry. None: the call takes `call_attr`.
  DirectMethod (*direct_method)(StringId name, size_t argc) = nullptr;
};

// Installs the table, `kHeapKindCount` rows (kept for the life of the
// process; installing the same table again is harmless).
void install_kind_table(const KindMachine* rows);
// The row of a kind; none installed is fatal.
const KindMachine& kind_table(HeapKind kind);

}  // namespace jeq::interp
