// The storage of dicts and sets: entries in insertion order with the hash
// each was stored under, and the index of their positions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "interp/heap/hash_index.h"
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
  std::vector<DictEntry> entries;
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
  std::vector<SetEntry> entries;
  HashIndex index;

  size_t len() const { return entries.size(); }
};

}  // namespace jeq::interp
