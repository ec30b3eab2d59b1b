// Small builders shared by the heap tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "interp/heap/heap.h"

namespace jeq::interp::testing {

// Run storage holding the items, charged to the heap's account; a refusal
// is a broken test.
template <class T>
RunVec<T> run_vec(Heap& h, const std::vector<T>& items) {
  auto v = RunVec<T>::copy_of(h.account(), items.data(), items.size());
  if (!v.ok()) fatal("test storage refused by the memory account");
  return std::move(*v);
}
inline ValueVec values(Heap& h, const std::vector<Value>& items) { return run_vec(h, items); }
template <class T>
void push_run(Heap& h, RunVec<T>& v, T item) {
  if (!v.push_back(h.account(), item).ok()) fatal("test storage refused by the memory account");
}

// The flag is true if at least one item is a Ref, so an empty list starts with false. No reference
// count is raised here: the caller hands over the references it holds.
inline HeapId new_list(Heap& h, std::vector<Value> items = {}) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  return h.allocate_object(List{values(h, items), refs}).value();
}

inline HeapId new_tuple(Heap& h, std::vector<Value> items) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  return h.allocate_object(Tuple{values(h, items), refs, 0}).value();
}

inline HeapId new_str(Heap& h, std::string text) { return h.allocate_object(HeapStr{std::move(text), 0}).value(); }

// Appends a value to a list, taking over the caller's reference.
inline void list_push(Heap& h, HeapId list, Value v) {
  List* l = h.get_as<List>(list);
  // The flag was worked out from the starting items only, so the first Ref pushed later must raise
  // it. Other values leave it as it is.
  if (v.is(ValueKind::Ref)) l->has_refs = true;
  push_run(h, l->items, v);
}

}  // namespace jeq::interp::testing

#include <functional>
#include <optional>
#include <string_view>

#include "interp/heap/context.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/value/siphash.h"

namespace jeq::interp::testing {

// Files an entry into a dict directly under a given hash.
inline void file_entry(Heap& h, Dict& d, Value key, Value value, uint64_t hash) {
  // No search for an equal key comes first: filing the same key twice makes two entries.
  if (key.is(ValueKind::Ref) || value.is(ValueKind::Ref)) d.has_refs = true;
  // Room comes first, since the push and the index insert below are given no account to charge.
  if (!reserve_entry(d, h.account()).ok()) fatal("test storage refused by the memory account");
  push_reserved(d.entries, DictEntry{key, value, hash});
  // The entry must already be pushed: its position is the new size minus one, so the first entry
  // is filed at 0. The callback gives the index the stored hash of an entry by position.
  d.index.insert(hash, d.entries.size() - 1, [&d](uint64_t p) { return d.entries[p].hash; });
}

// The hash is taken from the text, so the entry is found only by lookups that hash the name with
// str_hash too.
inline void file_str_entry(Heap& h, Dict& d, Interns& interns, std::string_view name, Value value) {
  file_entry(h, d, Value::intern_string(interns.intern_str(name)), value, static_cast<uint64_t>(str_hash(name)));
}

// A context whose interpreted services are scripted by the test; every call
// is counted.
class ScriptedContext : public InterpContext {
 public:
  // Both arguments are held by reference and must outlive the context.
  ScriptedContext(Heap& heap, Interns& interns) : InterpContext(heap, interns), names_(interns) {}

  // Left unset, dunder calls answer with an empty optional and eq_bool compares bits.
  std::function<Result<std::optional<Value>, RunError>(HeapId, std::string_view)> on_dunder;
  std::function<Result<bool, RunError>(const Value&, const Value&)> on_eq;
  int dunder_calls = 0;
  int eq_calls = 0;
  int getattr_calls = 0;

  Result<std::optional<Value>, RunError> call_instance_dunder(HeapId instance, std::string_view name,
                                                              std::vector<Value> args) override {
    ++dunder_calls;
    // The call owns its arguments and releases them before the script runs. The script gets only
    // the instance and the name, so a test that needs an argument alive must hold its own
    // reference.
    for (const Value& a : args) heap().release(a);
    if (!on_dunder) return std::optional<Value>();
    return on_dunder(instance, name);
  }
  // Reads the instance's own attribute dict.
  Result<std::optional<Value>, RunError> instance_getattr(HeapId instance, StringId name) override {
    ++getattr_calls;
    const Instance* inst = heap().get_as<Instance>(instance);
    const Value* v = instance_get_name(heap(), names_, *inst, name);
    if (v == nullptr) return std::optional<Value>();
    // The caller gets a reference of its own, apart from the one the instance keeps.
    return std::optional<Value>(clone_ref(*v, heap()));
  }
  Result<bool, RunError> eq_bool(const Value& left, const Value& right) override {
    ++eq_calls;
    if (on_eq) return on_eq(left, right);
    return is_identical_bits(left, right);
  }

 private:
  // Compares representation, not meaning: two heap strings with the same text are different
  // objects and so unequal. Tests that need equality by content must set on_eq.
  static bool is_identical_bits(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }
  Interns& names_;
};

}  // namespace jeq::interp::testing
