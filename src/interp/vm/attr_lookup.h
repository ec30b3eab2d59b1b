// The checks behind the attribute instructions' cache entries (see
// attr_cache.h): an entry is used only where the object in hand still
// holds the instruction's name at the entry's place.
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/heap/heap.h"
#include "interp/heap/instance_attrs.h"
#include "interp/vm/attr_cache.h"

namespace jeq::interp {

// Whether two values are the same by their bytes, and whether a dict
// entry's key is the interned name `key` (built by Value::intern_string):
// every constructor zeroes what its kind leaves unused, so equal values
// have equal bytes. Compared as two words: a
// memcmp call here was not inlined where the key had its address taken.
inline bool same_words(const Value& x, const Value& y) {
  static_assert(sizeof(Value) == 2 * sizeof(uint64_t));
  uint64_t a[2];
  uint64_t b[2];
  std::memcpy(a, &x, sizeof(Value));
  std::memcpy(b, &y, sizeof(Value));
  return a[0] == b[0] && a[1] == b[1];
}
inline bool key_is(const DictEntry& e, const Value& key) { return same_words(e.key, key); }

// The value of a dict's entry at `index` when that entry is the name's, or
// null. A dict holds each key once and keeps no holes in its entries, so
// the entry found is the name's entry.
inline const Value* entry_named(const Dict& d, uint32_t index, const Value& key) {
  if (index >= d.entries.size()) return nullptr;
  const DictEntry& e = d.entries[index];
  return key_is(e, key) ? &e.value : nullptr;
}

// What an instance answers for a name by a cached entry: its own value, or
// the class namespace's when its layout shows none of its own; null on any
// mismatch. The layout names every attribute an instance of it holds, so
// an instance whose layout is the entry's holds the name at the entry's
// place, or lacks it.
inline const Value* cached_instance_attr(const Heap& heap, const AttrSite& s, const Instance& inst, const Value& key,
                                         uint16_t name) {
  if (inst.layout != s.layout || s.name != name) return nullptr;
  if (s.kind == AttrSite::Kind::Own) return &inst.values()[s.index];
  if (s.kind != AttrSite::Kind::Class || inst.class_id != s.class_id) return nullptr;
  const ClassObject* c = heap.get(s.class_id).get<ClassObject>();
  if (c == nullptr) return nullptr;
  return entry_named(c->namespace_dict, s.index, key);
}

// Whether a method call's Function entry answers for an instance: the
// instance of the entry's class and layout (so it lacks the name), the
// class namespace's entry at the entry's place still the name's and still
// the function the entry found. Where no class namespace was written since
// the entry's epoch the namespace is as it was (method_entry_current);
// otherwise method_entry_rechecked reads it, and where it still holds the
// function the entry takes the heap's epoch.
[[gnu::always_inline]] inline bool method_entry_fits(const AttrSite& s, const Instance& inst, uint16_t name) {
  return inst.layout == s.layout && inst.class_id == s.class_id && s.name == name;
}
[[gnu::always_inline]] inline bool method_entry_current(const Heap& heap, const AttrSite& s) {
  return s.direct.epoch == heap.class_epoch();
}
bool method_entry_rechecked(const Heap& heap, AttrSite& s, uint16_t name);

// Records where an instance's attribute of the name is found, when it is
// its own or its class namespace's under an interned key and the instance
// has a layout; any other case leaves the row as it was. A program name
// beyond the instruction operand's range is never cached.
void fill_instance_site(const Heap& heap, AttrCache& cache, const uint8_t* site, const Instance& inst, StringId name);

}  // namespace jeq::interp
