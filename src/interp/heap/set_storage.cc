#include "interp/heap/set_storage.h"

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/hash.h"
#include "interp/heap/hash_entries.h"
#include "interp/heap/typed_eq.h"

namespace jeq::interp {
namespace {

// Whether the stored element and the new value are one element for
// set_insert: identity, else ==, whose error is the insertion's. Values of
// the built-in kinds whose equality runs no interpreted code, and tuples of
// them, answer by the typed comparison, which gives what == gives them.
Result<bool, RunError> insert_duplicate(const Value& stored, const Value& v, InterpContext& ctx) {
  switch (stored_eq_typed(stored, v, ctx)) {
    case KeyEq::Equal: return true;
    case KeyEq::Different: return false;
    case KeyEq::Undecided: break;
  }
  return ctx.eq_bool(stored, v);
}

// Files every entry but the holes at its stored position, in order, into
// the cleared index: the slots refiling the closed entries would take.
void refile_live(const SetStorage& s, HashIndex& index) {
  const SetEntry* const entries = s.raw_entries.data();
  const uint64_t n = s.raw_entries.size();
  for (uint64_t p = 0; p < n; ++p) {
    if (!is_set_hole(entries[p])) index.insert(entries[p].hash, p, [](uint64_t) { return uint64_t(0); });
  }
}

// Takes the entry at `pos`, filed in `slot`, out of the storage: the last
// one goes with the holes before it, any other leaves a hole, so that no
// later entry moves and no later position is renumbered. Its element is
// the caller's to release.
[[gnu::always_inline]] inline void leave_hole(SetStorage& s, uint64_t pos, uint64_t slot) {
  RunVec<SetEntry>& raw = s.raw_entries;
  if (pos >= raw.size()) [[unlikely]]
    fatal("entry removed past the end of its storage");
  if (pos + 1 == raw.size()) {
    raw.pop_back();
    while (!raw.empty() && is_set_hole(raw.data()[raw.size() - 1])) raw.pop_back();
  } else {
    raw.data()[pos].value = Value();
    raw.data()[pos].hash = 0;
  }
  s.index.remove_position_in_place_at(slot, pos, [&s](HashIndex& index) { refile_live(s, index); });
}

// Takes the entry at `pos` out; its element passes to the caller. The
// removals that reach here are those whose lookup may run interpreted code,
// which closes any holes first: a set with none moves the later entries
// down at once, so that such lookups, alternating with these removals, find
// no holes to close.
Value take_set_entry_at(SetStorage& s, uint64_t pos) {
  const Value removed = s.raw_entries[pos].value;
  const uint64_t stored_hash = s.raw_entries[pos].hash;
  if (s.has_holes()) {
    leave_hole(s, pos, s.index.slot_of_position(stored_hash, pos));
    return removed;
  }
  erase_entry(s.raw_entries, pos);
  s.index.remove_position_unmarked(stored_hash, pos, [&s](uint64_t p) { return s.raw_entries[p].hash; });
  return removed;
}

// Appends an int found absent under its stored hash `h` where both blocks
// have room (no charge needed): Added, else Undecided.
// An entry written field by field into its new record, in room the caller
// checked. Built apart and copied whole, its halves were read back as one
// wide word before their stores had landed, which stalls the read.
[[gnu::always_inline]] inline void put_entry(SetStorage& s, const Value& v, uint64_t h) {
  SetEntry* e = s.raw_entries.extend_reserved(1);
  e->value = v;
  e->hash = h;
}

IntElement append_int_with_room(SetStorage& s, int64_t n, uint64_t h) {
  if (s.raw_entries.size() == s.raw_entries.capacity() || s.index.growth_left() == 0) return IntElement::Undecided;
  put_entry(s, Value::integer(n), h);
  s.index.insert(h, s.raw_entries.size() - 1, [&s](uint64_t p) { return s.raw_entries[p].hash; });
  return IntElement::Added;
}

}  // namespace

Result<std::optional<uint64_t>, RunError> set_find_hashed(const SetStorage& s, const Value& key, int64_t hash,
                                                          InterpContext& ctx) {
  const uint64_t h = static_cast<uint64_t>(hash);
  if (key.is(ValueKind::Int)) {
    const uint64_t at = int_key_find(s.raw_entries, s.index, key.as_int(), h);
    if (at == kIntKeyMissing) return std::optional<uint64_t>();
    if (at != kIntKeyUndecided) return std::optional<uint64_t>(at);
  }
  return guarded_find_any(s, key, h, ctx);
}

Result<void, MemoryExceeded> set_reserve_entry(SetStorage& s, MemoryAccount& account) {
  // Holes closed first: the entries block grows only when the live entries
  // fill it, to twice their count, and a rebuilt index refiles positions
  // 0..n-1.
  RunVec<SetEntry>& entries = s.entries();
  if (entries.size() == entries.capacity()) {
    JEQ_TRY(entries.reserve(account, entries.empty() ? 4 : entries.size() * 2));
  }
  return s.index.make_room(account, [&entries](uint64_t p) { return entries[p].hash; });
}

Result<void, MemoryExceeded> set_append_entry_growing(SetStorage& s, SetEntry e, MemoryAccount& account) {
  JEQ_TRY(set_reserve_entry(s, account));
  push_reserved(s.raw_entries, e);
  s.index.insert(e.hash, s.raw_entries.size() - 1, [&s](uint64_t p) { return s.raw_entries[p].hash; });
  return {};
}

// An int holds no reference, hashes and compares by value. Its miss gives
// the slot the new entry takes, so filing it probes no second time.
IntElement set_add_int(SetStorage& s, int64_t n) {
  const uint64_t h = int_stored_hash(n);
  uint64_t at = kIntKeyMissing;
  const uint64_t vacancy = s.index.match_or_vacancy(
      h, [&](uint64_t, uint64_t pos) __attribute__((always_inline)) {
        at = int_key_at(s.raw_entries, pos, n, h);
        return at == kIntKeyMissing;
      });
  if (at == kIntKeyUndecided) return IntElement::Undecided;
  if (at != kIntKeyMissing) return IntElement::Present;
  if (s.raw_entries.size() == s.raw_entries.capacity() || s.index.growth_left() == 0) return IntElement::Undecided;
  put_entry(s, Value::integer(n), h);
  s.index.insert_at(vacancy, h, s.raw_entries.size() - 1);
  return IntElement::Added;
}

IntElement set_remove_int(SetStorage& s, int64_t n) {
  uint64_t slot = 0;
  const uint64_t at = int_key_find(s.raw_entries, s.index, n, int_stored_hash(n), &slot);
  if (at == kIntKeyUndecided) return IntElement::Undecided;
  if (at == kIntKeyMissing) return IntElement::Absent;
  // An int or a bool: no reference to release.
  leave_hole(s, at, slot);
  return IntElement::Removed;
}

namespace {

// The end of a quick add whose lookup answered `at` for `v` of `hash`: an
// element present is dropped (the set keeps its own), an absent one is
// appended where both blocks have room and filed by `file` at its entry's
// position; anything else is the general add's.
template <class File>
[[gnu::always_inline]] inline IntElement settle_add(SetStorage& s, Value v, uint64_t hash, uint64_t at,
                                                    InterpContext& ctx, File file) {
  if (at == kKeyUndecided) return IntElement::Undecided;
  if (at != kKeyMissing) {
    ctx.heap().release(v);
    return IntElement::Present;
  }
  if (s.raw_entries.size() == s.raw_entries.capacity() || s.index.growth_left() == 0) return IntElement::Undecided;
  put_entry(s, v, hash);
  file(s.raw_entries.size() - 1);
  return IntElement::Added;
}

// set_add_quick of a str: its miss gives the slot the new entry takes, so
// filing it probes no second time.
IntElement add_str_quick(SetStorage& s, Value v, std::string_view text, uint64_t hash, InterpContext& ctx) {
  uint64_t at = kKeyMissing;
  const uint64_t vacancy = s.index.match_or_vacancy(
      hash, [&](uint64_t, uint64_t pos) __attribute__((always_inline)) {
        at = str_key_at(s.raw_entries, pos, v, text, hash, ctx.heap(), ctx.interns());
        return at == kKeyMissing;
      });
  return settle_add(s, v, hash, at, ctx, [&](uint64_t pos) { s.index.insert_at(vacancy, hash, pos); });
}

}  // namespace

IntElement set_add_quick_other(SetStorage& s, Value v, InterpContext& ctx) {
  std::string_view text;
  uint64_t hash = 0;
  if (str_key_text_hash(v, ctx.heap(), ctx.interns(), text, hash)) return add_str_quick(s, v, text, hash, ctx);
  const uint64_t at = quick_key_find(s.raw_entries, s.index, v, ctx, hash);
  return settle_add(s, v, hash, at, ctx, [&](uint64_t pos) {
    s.index.insert(hash, pos, [&s](uint64_t p) { return s.raw_entries[p].hash; });
  });
}

IntElement set_remove_quick_other(SetStorage& s, const Value& key, InterpContext& ctx) {
  uint64_t hash = 0;
  uint64_t slot = 0;
  const uint64_t at = quick_key_find(s.raw_entries, s.index, key, ctx, hash, &slot);
  if (at == kKeyUndecided) return IntElement::Undecided;
  if (at == kKeyMissing) return IntElement::Absent;
  const Value removed = s.raw_entries[at].value;
  leave_hole(s, at, slot);
  ctx.heap().release(removed);
  return IntElement::Removed;
}

uint64_t set_find_quick(const SetStorage& s, const Value& key, InterpContext& ctx) {
  uint64_t hash = 0;
  return quick_key_find(s.raw_entries, s.index, key, ctx, hash);
}

Result<bool, RunError> set_add(SetStorage& s, Value v, InterpContext& ctx) {
  switch (set_add_quick(s, v, ctx)) {
    case IntElement::Added: return true;
    case IntElement::Present: return false;
    default: break;
  }
  OwnedValue owned(ctx.heap(), v);
  auto hash = set_element_hash(v, ctx);
  JEQ_TRY(hash);
  auto found = set_find_hashed(s, v, *hash, ctx);
  JEQ_TRY(found);
  if (*found) return false;
  // No interpreted code runs between the lookup and the append.
  auto added = set_append_entry(s, SetEntry{v, static_cast<uint64_t>(*hash)}, ctx.heap().account());
  if (!added.ok()) return err(added.error().into_run_error());
  owned.take();
  return true;
}

IntElement set_insert_int(SetStorage& s, int64_t n) {
  const uint64_t h = int_stored_hash(n);
  IntElement answer = IntElement::Absent;
  s.index.for_each_match(h, [&](uint64_t, uint64_t position) {
    if (position >= s.raw_entries.size()) fatal("set index position out of bounds");
    const SetEntry& e = s.raw_entries[position];
    if (e.hash != h) return true;
    if (e.value.is(ValueKind::Int) || e.value.is(ValueKind::Bool)) {
      const int64_t m = e.value.is(ValueKind::Int) ? e.value.as_int() : (e.value.as_bool() ? 1 : 0);
      if (m != n) return true;
      answer = IntElement::Present;
      return false;
    }
    answer = IntElement::Undecided;
    return false;
  });
  if (answer != IntElement::Absent) return answer;
  return append_int_with_room(s, n, h);
}

Result<bool, RunError> set_insert(SetStorage& s, Value v, InterpContext& ctx) {
  if (v.is(ValueKind::Int)) {
    switch (set_insert_int(s, v.as_int())) {
      case IntElement::Added: return true;
      case IntElement::Present: return false;
      default: break;
    }
  }
  OwnedValue owned(ctx.heap(), v);
  auto hash = set_element_hash(v, ctx);
  JEQ_TRY(hash);
  const uint64_t h = static_cast<uint64_t>(*hash);
  // Only a candidate of the same hash is compared, as the live lookup
  // compares: an __eq__ that raises or prints runs for the same pairs.
  Result<bool, RunError> duplicate = false;
  s.index.for_each_match(h, [&](uint64_t, uint64_t position) {
    if (position >= s.raw_entries.size()) fatal("set index position out of bounds");
    const SetEntry& e = s.raw_entries[position];
    if (e.hash != h) return true;
    duplicate = insert_duplicate(e.value, v, ctx);
    return duplicate.ok() && !*duplicate;
  });
  JEQ_TRY(duplicate);
  if (*duplicate) return false;
  auto added = set_append_entry(s, SetEntry{v, h}, ctx.heap().account());
  if (!added.ok()) return err(added.error().into_run_error());
  owned.take();
  return true;
}

Result<bool, RunError> set_remove_value(SetStorage& s, const Value& key, InterpContext& ctx) {
  switch (set_remove_quick(s, key, ctx)) {
    case IntElement::Removed: return true;
    case IntElement::Absent: return false;
    default: break;
  }
  auto hash = set_element_hash(key, ctx);
  JEQ_TRY(hash);
  auto found = set_find_hashed(s, key, *hash, ctx);
  JEQ_TRY(found);
  if (!*found) return false;
  ctx.heap().release(take_set_entry_at(s, **found));
  return true;
}

std::optional<Value> set_pop_last(SetStorage& s) {
  RunVec<SetEntry>& entries = s.entries();
  if (entries.empty()) return std::nullopt;
  const SetEntry last = entries.back();
  entries.pop_back();
  s.index.remove_position(last.hash, entries.size(), [&entries](uint64_t p) { return entries[p].hash; });
  return last.value;
}

// Holes hold no reference: releasing one does nothing.
void set_clear(SetStorage& s, Heap& heap) {
  RunVec<SetEntry> old = std::move(s.raw_entries);
  s.raw_entries = RunVec<SetEntry>();
  if (s.index.items() > 0) s.index.clear();
  for (const SetEntry& e : old) heap.release(e.value);
}

void release_set_storage(Heap& heap, SetStorage& s) {
  for (const SetEntry& e : s.raw_entries) heap.release(e.value);
  s.raw_entries.clear();
}

Result<RunVec<SetEntry>, MemoryExceeded> set_clone_entries(const SetStorage& s, Heap& heap) {
  const RunVec<SetEntry>& entries = s.entries();
  auto copy = RunVec<SetEntry>::copy_of(heap.account(), entries.data(), entries.size());
  JEQ_TRY(copy);
  for (const SetEntry& e : *copy) {
    if (e.value.is(ValueKind::Ref)) heap.inc_ref(e.value.as_ref());
  }
  return copy;
}

Result<SetStorage, MemoryExceeded> set_clone(const SetStorage& s, Heap& heap) {
  s.entries();  // holes closed: the copied index files the closed positions
  auto index = s.index.clone(heap.account());
  JEQ_TRY(index);
  auto entries = set_clone_entries(s, heap);
  JEQ_TRY(entries);
  SetStorage out;
  out.index = std::move(*index);
  out.raw_entries = std::move(*entries);
  return out;
}

Result<SetStorage, MemoryExceeded> set_from_entries(RunVec<SetEntry> entries, Heap& heap) {
  auto index = HashIndex::with_capacity(heap.account(), entries.size());
  if (!index.ok()) {
    for (const SetEntry& e : entries) heap.release(e.value);
    return err(index.error());
  }
  SetStorage out;
  out.index = std::move(*index);
  out.raw_entries = std::move(entries);
  out.index.refile_all(out.raw_entries.size(), [&out](uint64_t p) { return out.raw_entries[p].hash; });
  return out;
}

void SetStorage::close_holes() const {
  SetEntry* const entries = raw_entries.data();
  const uint64_t n = raw_entries.size();
  if (n < index.items()) fatal("set index files more positions than the set has entries");
  const uint64_t holes = n - index.items();
  uint64_t to = 0;
  while (to < n && !is_set_hole(entries[to])) ++to;
  // Few holes under many moved entries: a pass over the index per hole,
  // the highest first, lowers every position above it; else each moved
  // entry's position is refiled where its hash files it.
  if (index.lowering_cheaper(holes, n - to - holes)) {
    for (uint64_t q = n; q-- > to;) {
      if (is_set_hole(entries[q])) index.lower_positions_above(q);
    }
    for (uint64_t from = to; from < n; ++from) {
      const SetEntry& e = entries[from];
      if (is_set_hole(e)) continue;
      entries[to].value = e.value;
      entries[to].hash = e.hash;
      ++to;
    }
  } else {
    for (uint64_t from = to; from < n; ++from) {
      const SetEntry& e = entries[from];
      if (is_set_hole(e)) continue;
      index.move_position(e.hash, from, to);
      entries[to].value = e.value;
      entries[to].hash = e.hash;
      ++to;
    }
  }
  raw_entries.truncate(to);
  if (to != index.items()) fatal("set entries left with holes the index does not account for");
}

}  // namespace jeq::interp
