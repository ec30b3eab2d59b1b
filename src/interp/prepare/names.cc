/*
 * Implements an open-addressing hash index and the insertion-ordered sets, maps and namespaces
 * built on it. The owners keep their entries in a vector and store each entry's position in the
 * index, so the index entry and the vector push must go together, with the position taken before
 * the push. Entries are never removed singly, so probing needs no deletion marks.
 */
#include "interp/prepare/names.h"

#include <limits>
#include <string>

namespace jeq::interp {
namespace {

// Marks a free slot, so no real name may have this id.
constexpr StringId kEmpty = std::numeric_limits<StringId>::max();

// The mask works only because table sizes are powers of two.
size_t slot_for(StringId name, size_t mask) {
  // Fibonacci hashing spreads the dense ids of interned names.
  return static_cast<size_t>((static_cast<uint64_t>(name) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

}  // namespace

std::optional<uint32_t> NameIndex::find(StringId name) const {
  if (keys_.empty()) return std::nullopt;
  const size_t mask = keys_.size() - 1;
  // Linear probing with wrap-around; it ends because insert always leaves some slots free.
  for (size_t i = slot_for(name, mask);; i = (i + 1) & mask) {
    if (keys_[i] == name) return positions_[i];
    if (keys_[i] == kEmpty) return std::nullopt;
  }
}

void NameIndex::insert(StringId name, uint32_t position) {
  // Keeps the table at most three quarters full: with 8 slots, the seventh name makes it grow to
  // 16.
  if ((count_ + 1) * 4 > keys_.size() * 3) grow();
  const size_t mask = keys_.size() - 1;
  size_t i = slot_for(name, mask);
  while (keys_[i] != kEmpty) i = (i + 1) & mask;
  keys_[i] = name;
  positions_[i] = position;
  ++count_;
}

void NameIndex::clear() {
  keys_.clear();
  positions_.clear();
  count_ = 0;
}

void NameIndex::grow() {
  std::vector<StringId> old_keys = std::move(keys_);
  std::vector<uint32_t> old_positions = std::move(positions_);
  const size_t n = old_keys.empty() ? 8 : old_keys.size() * 2;
  keys_.assign(n, kEmpty);
  positions_.assign(n, 0);
  // Reset because insert counts every name again as it is moved over.
  count_ = 0;
  for (size_t i = 0; i < old_keys.size(); ++i) {
    if (old_keys[i] != kEmpty) insert(old_keys[i], old_positions[i]);
  }
}

bool NameSet::insert(StringId name) {
  if (contains(name)) return false;
  index_.insert(name, static_cast<uint32_t>(names_.size()));
  names_.push_back(name);
  return true;
}

void NameSet::insert_all(const NameSet& other) {
  for (StringId n : other) insert(n);
}

std::optional<NamespaceId> NameMap::find(StringId name) const {
  std::optional<uint32_t> at = index_.find(name);
  if (!at) return std::nullopt;
  return entries_[*at].slot;
}

void NameMap::insert(StringId name, NamespaceId slot) {
  if (contains(name)) return;
  index_.insert(name, static_cast<uint32_t>(entries_.size()));
  entries_.push_back(Entry{name, slot});
}

ParseError scope_names_limit_error(CodeRange at) {
  ParseError e;
  e.kind = static_cast<decltype(e.kind)>(0);  // a SyntaxError
  e.position = at;
  e.message = "too many distinct names in scope; maximum is " + std::to_string(NamespaceMap::kMaxNames) + " per scope";
  return e;
}

NamespaceMap NamespaceMap::with_capacity(size_t n) {
  NamespaceMap m;
  m.names_.reserve(n);
  return m;
}

Result<NamespaceId, ParseError> NamespaceMap::get_or_insert(StringId name, CodeRange at) {
  // Looked up before the limit check, so known names still resolve in a full namespace.
  if (std::optional<NamespaceId> slot = slots_.find(name)) return *slot;
  if (names_.size() >= kMaxNames) return err(scope_names_limit_error(at));
  const auto slot = static_cast<NamespaceId>(names_.size());
  names_.push_back(name);
  slots_.insert(name, slot);
  return slot;
}

// A later find does not see this slot, and get_or_insert for the same name makes a second one.
Result<NamespaceId, ParseError> NamespaceMap::append_unmapped(StringId name, CodeRange at) {
  if (names_.size() >= kMaxNames) return err(scope_names_limit_error(at));
  const auto slot = static_cast<NamespaceId>(names_.size());
  names_.push_back(name);
  return slot;
}

}  // namespace jeq::interp
