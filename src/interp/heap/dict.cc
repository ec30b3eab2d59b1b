#include "interp/heap/dict.h"

#include <cstring>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/hash.h"
#include "interp/heap/hash_entries.h"
#include "interp/heap/names.h"
#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

// Files a new entry; when the account refuses the room, nothing changes
// and the caller still owns key and value.
Result<void, MemoryExceeded> file_new_entry(Dict& d, MemoryAccount& account, Value key, Value value, uint64_t hash) {
  if (d.entries.size() == d.entries.capacity() || d.index.growth_left() == 0) {
    JEQ_TRY(reserve_entry(d, account));
    if (d.entries.size() == d.entries.capacity()) fatal("dict entry without reserved room");
  }
  d.entries.push_back_unchecked({key, value, hash});
  d.index.insert(hash, d.entries.size() - 1, [&d](uint64_t p) { return d.entries[p].hash; });
  return {};
}

// Appends an entry where the vector has room, written into its new record
// with each value copied whole. Built from them field by field, an entry
// went through the stack a byte at a time; built apart and copied, its
// halves were read back as wide words before their stores had landed,
// which stalls the reads.
[[gnu::always_inline]] inline void append_entry(Dict& d, const Value& key, const Value& value, uint64_t hash) {
  DictEntry* e = d.entries.extend_reserved(1);
  std::memcpy(static_cast<void*>(&e->key), &key, sizeof(Value));
  std::memcpy(static_cast<void*>(&e->value), &value, sizeof(Value));
  e->hash = hash;
}

void note_refs(Dict& d, const Value& key, const Value& value) {
  if (key.is(ValueKind::Ref) || value.is(ValueKind::Ref)) d.has_refs = true;
}

// Files a new entry where dict_has_room holds (fatal otherwise). Inline in
// the quick store, whose misses file most new entries: as a call, each paid
// a second frame.
[[gnu::always_inline]] inline void file_with_room(Dict& d, Value key, Value value, uint64_t hash) {
  if (!dict_has_room(d)) fatal("dict entry without reserved room");
  append_entry(d, key, value, hash);
  d.index.insert(hash, d.entries.size() - 1, [&d](uint64_t p) { return d.entries[p].hash; });
  note_refs(d, key, value);
}

struct QuickStore {
  bool done = false;
  std::optional<Value> replaced;
};

// dict_set_item of a key that quick_key_find decides, where a new entry
// needs no room charged: the replaced value, if any, passes to the caller.
// Not done: the dict is as it was and the caller keeps key and value.
[[gnu::always_inline]] inline QuickStore store_decided(Dict& d, const Value& key, const Value& value,
                                                       InterpContext& ctx) {
  uint64_t hash = 0;
  const uint64_t at = quick_key_find(d.entries, d.index, key, ctx, hash);
  if (at == kKeyUndecided) return {};
  if (at == kKeyMissing) {
    if (!dict_has_room(d)) return {};
    file_with_room(d, key, value, hash);
    return {true, std::nullopt};
  }
  // The new key takes the old one's place, as the general store does.
  note_refs(d, key, value);
  DictEntry& e = d.entries[at];
  const Value old_key = e.key;
  const Value old_value = e.value;
  e.key = key;
  e.value = value;
  ctx.heap().release(old_key);
  return {true, old_value};
}

// The quick store of an int key, the commonest: its miss gives the slot
// the new entry takes, so filing it probes no second time. False leaves
// the dict as it was.
[[gnu::noinline]] bool store_int(Dict& d, const Value& key, const Value& value, InterpContext& ctx) {
  const int64_t n = key.as_int();
  const uint64_t hash = int_stored_hash(n);
  uint64_t at = kIntKeyMissing;
  const uint64_t vacancy = d.index.match_or_vacancy(hash, [&](uint64_t, uint64_t pos) {
    at = int_key_at(d.entries, pos, n, hash);
    return at == kIntKeyMissing;
  });
  if (at == kIntKeyMissing) {
    if (!dict_has_room(d)) return false;
    append_entry(d, Value::integer(n), value, hash);
    d.index.insert_at(vacancy, hash, d.entries.size() - 1);
    if (value.is(ValueKind::Ref)) d.has_refs = true;
    return true;
  }
  if (at == kIntKeyUndecided) return false;
  // The new key takes the old one's place, as the general store does; the
  // old one, an int or a bool, holds no reference.
  if (value.is(ValueKind::Ref)) d.has_refs = true;
  DictEntry& e = d.entries[at];
  const Value old_value = e.value;
  e.key = Value::integer(n);
  std::memcpy(static_cast<void*>(&e.value), &value, sizeof(Value));
  ctx.heap().release(old_value);
  return true;
}

// The quick lookup of every key but an int: out of line, so that the int
// path keeps a small frame. Both stores are out of line too: the frame
// either builds would be set up before the choice between them.
[[gnu::noinline]] uint64_t find_quick_other(Dict& d, const Value& key, InterpContext& ctx) {
  uint64_t hash = 0;
  return quick_key_find(d.entries, d.index, key, ctx, hash);
}

[[gnu::noinline]] bool store_quick_other(Dict& d, const Value& key, const Value& value, InterpContext& ctx) {
  const QuickStore stored = store_decided(d, key, value, ctx);
  if (!stored.done) return false;
  if (stored.replaced) ctx.heap().release(*stored.replaced);
  return true;
}

}  // namespace

Result<Dict, MemoryExceeded> dict_with_capacity(MemoryAccount& account, uint64_t n) {
  Dict d;
  auto index = HashIndex::with_capacity(account, n);
  JEQ_TRY(index);
  d.index = std::move(*index);
  auto entries = d.entries.reserve(account, n);
  JEQ_TRY(entries);
  return d;
}

Result<FindKey, RunError> dict_find_key(Dict& d, const Value& key, InterpContext& ctx) {
  // A key that runs no code is decided with no result passed through
  // memory until the answer.
  {
    uint64_t hash = 0;
    const uint64_t at = quick_key_find(d.entries, d.index, key, ctx, hash);
    if (at == kKeyMissing) return FindKey{std::nullopt, hash};
    if (at != kKeyUndecided) return FindKey{at, hash};
  }
  auto code = value_hash(key, ctx);
  JEQ_TRY(code);
  if (*code == 0) return err(unhashable_use_error(key, "dict key", ctx));
  const auto hash = static_cast<uint64_t>(hash_from_code(*code));
  auto found = guarded_find(d.entries, d.index, key, hash, ctx);
  JEQ_TRY(found);
  return FindKey{*found, hash};
}

void dict_file_missing(Dict& d, Value key, Value value, uint64_t hash) { file_with_room(d, key, value, hash); }

uint64_t dict_find_quick(Dict& d, const Value& key, InterpContext& ctx) {
  if (key.is(ValueKind::Int)) return dict_find_int(d, key.as_int());
  return find_quick_other(d, key, ctx);
}

bool dict_store_quick(Dict& d, const Value& key, const Value& value, InterpContext& ctx) {
  if (key.is(ValueKind::Int)) return store_int(d, key, value, ctx);
  return store_quick_other(d, key, value, ctx);
}

Result<std::optional<Value>, RunError> dict_set_item(Dict& d, Value key, Value value, InterpContext& ctx) {
  if (const QuickStore stored = store_decided(d, key, value, ctx); stored.done) return stored.replaced;
  note_refs(d, key, value);
  OwnedValue k(ctx.heap(), key);
  OwnedValue v(ctx.heap(), value);
  auto found = dict_find_key(d, k.get(), ctx);
  JEQ_TRY(found);
  if (found->position) {
    DictEntry& e = d.entries[*found->position];
    const Value old_key = e.key;
    const Value old_value = e.value;
    e = DictEntry{k.take(), v.take(), found->hash};
    ctx.heap().release(old_key);
    return std::optional<Value>(old_value);
  }
  auto filed = file_new_entry(d, ctx.heap().account(), k.get(), v.get(), found->hash);
  if (!filed.ok()) return err(filed.error().into_run_error());
  k.take();
  v.take();
  return std::optional<Value>();
}

Result<void, RunError> dict_insert_missing(Dict& d, Value key, Value value, uint64_t hash, InterpContext& ctx) {
  note_refs(d, key, value);
  auto filed = file_new_entry(d, ctx.heap().account(), key, value, hash);
  if (!filed.ok()) {
    ctx.heap().release(key);
    ctx.heap().release(value);
    return err(filed.error().into_run_error());
  }
  return {};
}

Result<std::optional<Value>, RunError> dict_get(Dict& d, const Value& key, InterpContext& ctx) {
  auto found = dict_find_key(d, key, ctx);
  JEQ_TRY(found);
  if (!found->position) return std::optional<Value>();
  return std::optional<Value>(clone_ref(d.entries[*found->position].value, ctx.heap()));
}

Result<std::optional<std::pair<Value, Value>>, RunError> dict_remove(Dict& d, const Value& key, InterpContext& ctx) {
  auto found = dict_find_key(d, key, ctx);
  JEQ_TRY(found);
  if (!found->position) return std::optional<std::pair<Value, Value>>();
  return std::optional<std::pair<Value, Value>>(dict_take_at(d, *found->position));
}

std::pair<Value, Value> dict_take_at(Dict& d, uint64_t position) {
  const DictEntry removed = d.entries[position];
  erase_entry(d.entries, position);
  // Positions after the removed entry moved down; the index follows them
  // without hashing any key again.
  d.index.remove_position(removed.hash, position, [&d](uint64_t p) { return d.entries[p].hash; });
  return {removed.key, removed.value};
}

Result<Dict, RunError> dict_from_pairs(RunVec<ValuePair> pairs, InterpContext& ctx) {
  auto made = dict_with_capacity(ctx.heap().account(), pairs.size());
  if (!made.ok()) {
    for (const auto& [k, v] : pairs) {
      ctx.heap().release(k);
      ctx.heap().release(v);
    }
    return err(made.error().into_run_error());
  }
  Dict d = std::move(*made);
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto r = dict_set_item(d, pairs[i].first, pairs[i].second, ctx);
    if (!r.ok()) {
      dict_drop(d, ctx.heap());
      for (size_t j = i + 1; j < pairs.size(); ++j) {
        ctx.heap().release(pairs[j].first);
        ctx.heap().release(pairs[j].second);
      }
      return err(r.take_error());
    }
    if (*r) ctx.heap().release(**r);
  }
  return d;
}

Result<void, RunError> dict_set_str_item(Dict& d, Value key, Value value, InterpContext& ctx) {
  Heap& heap = ctx.heap();
  note_refs(d, key, value);
  const auto text = str_text(key, heap, ctx.interns());
  if (!text) fatal("json object keys are always string values");
  auto code = value_hash(key, ctx);
  if (!code.ok() || *code == 0) fatal("json object keys are always string values");
  const auto hash = static_cast<uint64_t>(hash_from_code(*code));
  std::optional<uint64_t> hit;
  d.index.for_each_match(hash, [&](uint64_t, uint64_t pos) {
    if (pos >= d.entries.size()) fatal("hash index position out of bounds");
    const DictEntry& e = d.entries[pos];
    if (e.hash != hash) return true;
    const auto stored = str_text(e.key, heap, ctx.interns());
    if (stored && *stored == *text) {
      hit = pos;
      return false;
    }
    return true;
  });
  if (hit) {
    DictEntry& e = d.entries[*hit];
    const DictEntry old = e;
    e = DictEntry{key, value, hash};
    heap.release(old.key);
    heap.release(old.value);
    return {};
  }
  return dict_insert_missing(d, key, value, hash, ctx);
}

void dict_drop(Dict& d, Heap& heap) {
  RunVec<DictEntry> entries = std::move(d.entries);
  d.index = HashIndex();
  std::unique_ptr<DictKind> kind = std::move(d.kind);
  for (const DictEntry& e : entries) {
    heap.release(e.key);
    heap.release(e.value);
  }
  if (kind && kind->default_factory) heap.release(*kind->default_factory);
}

void Module::set_attr(Dict& ns, StringId name, Value value, InterpContext& ctx) {
  auto r = dict_set_item(ns, Value::intern_string(name), value, ctx);
  if (!r.ok()) fatal("failed to set module attribute");
  if (*r) ctx.heap().release(**r);
}

}  // namespace jeq::interp
