// Name sets and maps of the scope analysis, and the namespace that hands out
// slots. Every set and map iterates in insertion order, so slot numbers and
// the lists built from them come out the same on every run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "interp/tree/node.h"
#include "interp/tree/parse_error.h"

namespace jeq::interp {

// Open-addressing index from a StringId to a position; the owner keeps the
// entries themselves in a vector, in insertion order.
class NameIndex {
 public:
  std::optional<uint32_t> find(StringId name) const;
  // Records `name` at `position`; the name must not be present.
  void insert(StringId name, uint32_t position);
  void clear();

 private:
  void grow();
  std::vector<StringId> keys_;
  std::vector<uint32_t> positions_;
  size_t count_ = 0;
};

class NameSet {
 public:
  bool contains(StringId name) const { return index_.find(name).has_value(); }
  // Adds the name when absent; true when it was added.
  bool insert(StringId name);
  void insert_all(const NameSet& other);
  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  std::vector<StringId> names_;
  NameIndex index_;
};

// A map from name to slot, in insertion order.
class NameMap {
 public:
  struct Entry {
    StringId name;
    NamespaceId slot;
  };
  std::optional<NamespaceId> find(StringId name) const;
  bool contains(StringId name) const { return index_.find(name).has_value(); }
  // Enters the name when absent; an existing entry keeps its slot.
  void insert(StringId name, NamespaceId slot);
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  NameIndex index_;
};

// The error of a namespace (or of the comprehension variables) that has no
// room for another name.
ParseError scope_names_limit_error(CodeRange at);

// The names of one namespace: the name at index i owns slot i.
class NamespaceMap {
 public:
  static constexpr size_t kMaxNames = 65536;

  NamespaceMap() = default;
  static NamespaceMap with_capacity(size_t n);

  // The slot of a name entered earlier through this call, or a new slot at
  // the end; fails when the namespace is full.
  Result<NamespaceId, ParseError> get_or_insert(StringId name, CodeRange at);
  // A new slot at the end that is not entered in the name lookup (the slots
  // of cells and free variables reserved when a scope is created).
  Result<NamespaceId, ParseError> append_unmapped(StringId name, CodeRange at);
  // The slot entered for the name through get_or_insert.
  std::optional<NamespaceId> find(StringId name) const { return slots_.find(name); }

  const std::vector<StringId>& names() const { return names_; }
  size_t size() const { return names_.size(); }

 private:
  std::vector<StringId> names_;
  NameMap slots_;
};

}  // namespace jeq::interp
