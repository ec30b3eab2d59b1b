// The storage of dicts and sets: entries in insertion order with the hash
// each was stored under, and the index of their positions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/result.h"
#include "interp/heap/hash_index.h"
#include "interp/heap/run_vec.h"
#include "interp/value/value.h"

namespace jeq::interp {

struct DictEntry {
  Value key;
  Value value;
  uint64_t hash = 0;  // the key's hash as two's-complement bits
};

// What makes a dict a defaultdict (with its optional factory) or a Counter.
struct DictKind {
  enum class Tag : uint8_t { DefaultDict, Counter };
  Tag tag = Tag::DefaultDict;
  std::optional<Value> default_factory;
};

// The payload of a dict. Its C++ destructor frees buffers only; releasing
// the references it holds is the heap's child walk or Dict::drop.
struct Dict {
  RunVec<DictEntry> entries;
  HashIndex index;
  std::unique_ptr<DictKind> kind;
  bool has_refs = false;

  size_t len() const { return entries.size(); }
};

struct SetEntry {
  Value value;
  uint64_t hash = 0;  // the element's hash as two's-complement bits
};

// The payload of a set or frozenset. A removal leaves a hole where its
// entry was (an Undefined value, which no element can be: it has no type to
// hash) and takes the entry's slot out of the index, so that it moves no
// later entry and renumbers no later position; the holes are closed in one
// pass before anything else reads the entries, and before the entries block
// grows. Closed, the entries are exactly what moving every later entry down
// at each removal would have left, and the index holds the same positions in
// the same slots. The index files every live entry, so the holes number
// raw_entries.size() - index.items().
struct SetStorage {
  // The entries with their holes. Read directly only by the lookups, adds
  // and removals that work on stored positions (no position is held past
  // a call that may close holes), by the storage's own building code, and
  // by walks that pass over every value that is no reference; every other
  // reader takes entries(). Mutable: closing holes changes no content.
  mutable RunVec<SetEntry> raw_entries;
  mutable HashIndex index;

  size_t len() const { return index.items(); }
  bool has_holes() const { return raw_entries.size() != index.items(); }
  // The entries in order, holes closed first.
  const RunVec<SetEntry>& entries() const {
    if (has_holes()) [[unlikely]]
      close_holes();
    return raw_entries;
  }
  RunVec<SetEntry>& entries() {
    if (has_holes()) [[unlikely]]
      close_holes();
    return raw_entries;
  }
  // Moves every entry after a hole down over it and files its new position
  // in the slot that held its old one.
  void close_holes() const;
};

// What a removed entry leaves behind in raw_entries.
inline bool is_set_hole(const SetEntry& e) { return e.value.is(ValueKind::Undefined); }

// Room for one more entry in the entries and in the index, charged first; a
// refused charge leaves both as they were (a grown entries block stays: it is
// charged and keeps every entry).
template <class Storage>
Result<void, MemoryExceeded> reserve_entry(Storage& s, MemoryAccount& account) {
  if (s.entries.size() == s.entries.capacity()) {
    auto r = s.entries.reserve(account, s.entries.empty() ? 4 : s.entries.size() * 2);
    JEQ_TRY(r);
  }
  return s.index.make_room(account, [&s](uint64_t p) { return s.entries[p].hash; });
}

}  // namespace jeq::interp
