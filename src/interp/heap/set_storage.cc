#include "interp/heap/set_storage.h"

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/hash.h"
#include "interp/heap/typed_eq.h"

namespace jeq::interp {
namespace {

// Whether the stored element and the new value are one element for
// set_insert: identity, else == (an error is no match). Values of the
// built-in kinds whose equality runs no interpreted code answer by the
// typed comparison, which gives what == gives them.
bool insert_duplicate(const Value& stored, const Value& v, InterpContext& ctx) {
  if (is_identical(stored, v)) return true;
  switch (eq_key_typed(stored, v, ctx.heap(), ctx.interns())) {
    case KeyEq::Equal: return true;
    case KeyEq::Different: return false;
    case KeyEq::Undecided: break;
  }
  auto eq = ctx.eq_bool(stored, v);
  return eq.ok() && *eq;
}

}  // namespace

Result<std::optional<uint64_t>, RunError> set_find_hashed(const SetStorage& s, const Value& key, int64_t hash,
                                                          InterpContext& ctx) {
  return guarded_find(s.entries, s.index, key, static_cast<uint64_t>(hash), ctx);
}

Result<void, MemoryExceeded> set_append_entry(SetStorage& s, SetEntry e, MemoryAccount& account) {
  JEQ_TRY(reserve_entry(s, account));
  push_reserved(s.entries, e);
  s.index.insert(e.hash, s.entries.size() - 1, [&s](uint64_t p) { return s.entries[p].hash; });
  return {};
}

Result<bool, RunError> set_add(SetStorage& s, Value v, InterpContext& ctx) {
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

Result<bool, RunError> set_insert(SetStorage& s, Value v, InterpContext& ctx) {
  OwnedValue owned(ctx.heap(), v);
  auto hash = set_element_hash(v, ctx);
  JEQ_TRY(hash);
  const uint64_t h = static_cast<uint64_t>(*hash);
  bool duplicate = false;
  s.index.for_each_match(h, [&](uint64_t, uint64_t position) {
    if (position >= s.entries.size()) fatal("set index position out of bounds");
    const SetEntry& e = s.entries[position];
    // Two values that are no heap objects are equal only with equal hashes.
    if (e.hash != h && !e.value.is(ValueKind::Ref) && !v.is(ValueKind::Ref)) return true;
    duplicate = insert_duplicate(e.value, v, ctx);
    return !duplicate;
  });
  if (duplicate) return false;
  auto added = set_append_entry(s, SetEntry{v, h}, ctx.heap().account());
  if (!added.ok()) return err(added.error().into_run_error());
  owned.take();
  return true;
}

Result<bool, RunError> set_remove_value(SetStorage& s, const Value& key, InterpContext& ctx) {
  auto hash = set_element_hash(key, ctx);
  JEQ_TRY(hash);
  auto found = set_find_hashed(s, key, *hash, ctx);
  JEQ_TRY(found);
  if (!*found) return false;
  const size_t pos = static_cast<size_t>(**found);
  const Value removed = s.entries[pos].value;
  const uint64_t stored_hash = s.entries[pos].hash;
  s.entries.erase(pos, pos + 1);
  s.index.remove_position(stored_hash, pos, [&s](uint64_t p) { return s.entries[p].hash; });
  ctx.heap().release(removed);
  return true;
}

std::optional<Value> set_pop_last(SetStorage& s) {
  if (s.entries.empty()) return std::nullopt;
  const SetEntry last = s.entries.back();
  s.entries.pop_back();
  s.index.remove_position(last.hash, s.entries.size(), [&s](uint64_t p) { return s.entries[p].hash; });
  return last.value;
}

void set_clear(SetStorage& s, Heap& heap) {
  RunVec<SetEntry> old = std::move(s.entries);
  s.entries = RunVec<SetEntry>();
  if (s.index.items() > 0) s.index.clear();
  for (const SetEntry& e : old) heap.release(e.value);
}

void release_set_storage(Heap& heap, SetStorage& s) {
  for (const SetEntry& e : s.entries) heap.release(e.value);
  s.entries.clear();
}

Result<RunVec<SetEntry>, MemoryExceeded> set_clone_entries(const SetStorage& s, Heap& heap) {
  auto copy = RunVec<SetEntry>::copy_of(heap.account(), s.entries.data(), s.entries.size());
  JEQ_TRY(copy);
  for (const SetEntry& e : *copy) {
    if (e.value.is(ValueKind::Ref)) heap.inc_ref(e.value.as_ref());
  }
  return copy;
}

Result<SetStorage, MemoryExceeded> set_clone(const SetStorage& s, Heap& heap) {
  auto index = s.index.clone(heap.account());
  JEQ_TRY(index);
  auto entries = set_clone_entries(s, heap);
  JEQ_TRY(entries);
  SetStorage out;
  out.index = std::move(*index);
  out.entries = std::move(*entries);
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
  out.entries = std::move(entries);
  out.index.refile_all(out.entries.size(), [&out](uint64_t p) { return out.entries[p].hash; });
  return out;
}

}  // namespace jeq::interp
