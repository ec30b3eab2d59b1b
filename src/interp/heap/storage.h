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

struct SetStorage {
  RunVec<SetEntry> entries;
  HashIndex index;

  size_t len() const { return entries.size(); }
};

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
