// Set and frozenset storage: the guarded lookup over set entries, and every
// way elements go in, come out, or are copied between storages.
//
// Two ways in, kept apart on purpose: `set_add` is for live sets, which
// interpreted __eq__ code may change while it looks (the guarded lookup
// re-validates after every call); `set_insert` is for storages no
// interpreted code can reach (a display or a result being built), whose
// walk over candidates no __eq__ can disturb. Both give the error of an
// __eq__ they run. No element is hashed again on growth, copy or removal:
// the index is refiled from the stored hashes.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/storage.h"

namespace jeq::interp {

// The position of the element equal to the key (borrowed), given the key's
// hash from set_element_hash; none when absent.
Result<std::optional<uint64_t>, RunError> set_find_hashed(const SetStorage& s, const Value& key, int64_t hash,
                                                          InterpContext& ctx);

// Adds a value (consumed) to a live set unless an equal element is there:
// true when added. Hash and equality errors release the value.
Result<bool, RunError> set_add(SetStorage& s, Value v, InterpContext& ctx);
// Adds a value (consumed) to a storage no interpreted code can reach: a
// candidate of the same hash is a duplicate when identical or equal. True
// when added; hash and equality errors release the value.
Result<bool, RunError> set_insert(SetStorage& s, Value v, InterpContext& ctx);
// Room for one more entry in the entries and in the index, the holes closed
// and then charged; a refused charge leaves both as they were (a grown
// entries block stays: it is charged and keeps every entry).
Result<void, MemoryExceeded> set_reserve_entry(SetStorage& s, MemoryAccount& account);
// Appends an element known to be absent under its stored hash (consumed),
// charged; a refusal leaves the storage as it was and keeps the value.
Result<void, MemoryExceeded> set_append_entry_growing(SetStorage& s, SetEntry e, MemoryAccount& account);
// Inline while both blocks have room, as they mostly do.
inline Result<void, MemoryExceeded> set_append_entry(SetStorage& s, SetEntry e, MemoryAccount& account) {
  if (s.raw_entries.size() == s.raw_entries.capacity() || s.index.growth_left() == 0) {
    return set_append_entry_growing(s, e, account);
  }
  s.raw_entries.push_back_unchecked(e);
  s.index.insert(e.hash, s.raw_entries.size() - 1, [&s](uint64_t p) { return s.raw_entries[p].hash; });
  return {};
}

// What the int entries below answer. Undecided: another kind is filed
// under the int's hash, or an add needs a block to grow; the general entry
// then does the work.
enum class IntElement : uint8_t { Added, Present, Removed, Absent, Undecided };
// set_add of an int, with no result passed through memory: Added, Present
// or Undecided.
IntElement set_add_int(SetStorage& s, int64_t n);
// set_insert of an int: Added, Present or Undecided.
IntElement set_insert_int(SetStorage& s, int64_t n);
// set_remove_value of an int: Removed, Absent or Undecided.
IntElement set_remove_int(SetStorage& s, int64_t n);
// set_add_quick and set_remove_quick of anything but an int.
IntElement set_add_quick_other(SetStorage& s, Value v, InterpContext& ctx);
IntElement set_remove_quick_other(SetStorage& s, const Value& key, InterpContext& ctx);
// set_add of a key whose hash and == run no code (see quick_key_find):
// Added or Present, the value consumed, or Undecided with nothing changed
// and the value still the caller's. Ints, the commonest elements, are told
// apart inline: the other kinds' checks and frame would cost every int.
inline IntElement set_add_quick(SetStorage& s, Value v, InterpContext& ctx) {
  if (v.is(ValueKind::Int)) return set_add_int(s, v.as_int());
  return set_add_quick_other(s, v, ctx);
}
// set_remove_value of such a key (borrowed): Removed, Absent or Undecided.
inline IntElement set_remove_quick(SetStorage& s, const Value& key, InterpContext& ctx) {
  if (key.is(ValueKind::Int)) return set_remove_int(s, key.as_int());
  return set_remove_quick_other(s, key, ctx);
}
// The position of such a key (borrowed), kKeyMissing, or kKeyUndecided.
uint64_t set_find_quick(const SetStorage& s, const Value& key, InterpContext& ctx);

// Removes the element equal to the key (borrowed), keeping the order of the
// others: true when one was removed. Every removal leaves the index the
// room that rebuilding it from the remaining entries would, so when a later
// add grows it depends on what the set holds, not on where removed
// elements sat.
Result<bool, RunError> set_remove_value(SetStorage& s, const Value& key, InterpContext& ctx);
// The last element (its reference passes to the caller), none when empty.
std::optional<Value> set_pop_last(SetStorage& s);
// Empties the storage first, then releases the old elements.
void set_clear(SetStorage& s, Heap& heap);
// Releases every element of a storage that never became an object.
void release_set_storage(Heap& heap, SetStorage& s);

// New references to the entries, with their hashes, in order.
Result<RunVec<SetEntry>, MemoryExceeded> set_clone_entries(const SetStorage& s, Heap& heap);
// The same elements in the same order, the index copied slot for slot.
Result<SetStorage, MemoryExceeded> set_clone(const SetStorage& s, Heap& heap);
// A storage of distinct entries (consumed), filed under their stored
// hashes; a refusal releases them.
Result<SetStorage, MemoryExceeded> set_from_entries(RunVec<SetEntry> entries, Heap& heap);

}  // namespace jeq::interp
