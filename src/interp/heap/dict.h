// The primitive operations of dict storage: entries in insertion order, an
// index of their positions under the stored hashes, every key hashed once
// when stored, lookups through the guarded lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/hash.h"
#include "interp/heap/storage.h"

namespace jeq::interp {

struct FindKey {
  std::optional<uint64_t> position;  // none: not found
  uint64_t hash = 0;                 // the key's hash as stored bits
};

// An empty dict with room for n entries, charged (n = 0 allocates nothing).
Result<Dict, MemoryExceeded> dict_with_capacity(MemoryAccount& account, uint64_t n);

// Finds a key (borrowed). An unhashable key is the dict key's
// unhashable_use_error, which names the key's type and then the unhashable
// item that makes it so.
Result<FindKey, RunError> dict_find_key(Dict& d, const Value& key, InterpContext& ctx);
// Stores key and value (both consumed): the replaced value (owned by the
// caller) or none when the key was new. On error (the memory limit among
// them) both are released and the dict is as it was.
Result<std::optional<Value>, RunError> dict_set_item(Dict& d, Value key, Value value, InterpContext& ctx);
// Files key and value (both consumed) under the hash that a lookup of the
// key has just missed with, without hashing it again. The miss holds: the
// lookup compares every entry of that hash present when it returns, also
// one a stored key's __eq__ filed meanwhile. Only for keys whose hashing
// runs no code (is_simple_value), where hashing once cannot be told from
// hashing twice. On error both are released.
Result<void, RunError> dict_insert_missing(Dict& d, Value key, Value value, uint64_t hash, InterpContext& ctx);
// Whether a new entry needs no room charged in either block.
inline bool dict_has_room(const Dict& d) {
  return d.entries.size() < d.entries.capacity() && d.index.growth_left() > 0;
}
// Files key and value (consumed) under the hash a quick lookup of the key
// has just missed with, where dict_has_room holds (fatal otherwise).
void dict_file_missing(Dict& d, Value key, Value value, uint64_t hash);
// The position of an int key where the stored keys under its hash decide
// by value: a position, kIntKeyMissing, or kIntKeyUndecided for
// dict_find_key to decide. No result passes through memory.
inline uint64_t dict_find_int(const Dict& d, int64_t n) {
  return int_key_find(d.entries, d.index, n, int_stored_hash(n));
}
// The lookup of a key (borrowed) whose hash and == run no code (see
// quick_key_find): its position, kKeyMissing, or kKeyUndecided for
// dict_find_key to decide. Nothing runs and nothing changes.
uint64_t dict_find_quick(Dict& d, const Value& key, InterpContext& ctx);
// dict_set_item of such a key where the lookup decides and a new entry
// needs no room charged: true, key and value (borrowed here) now the
// dict's. False leaves the dict as it was and both with the caller.
bool dict_store_quick(Dict& d, const Value& key, const Value& value, InterpContext& ctx);
// Takes the entry at a position out, keeping the others' order; its key
// and value pass to the caller.
std::pair<Value, Value> dict_take_at(Dict& d, uint64_t position);
// A new reference to the value of a key (borrowed), or none.
Result<std::optional<Value>, RunError> dict_get(Dict& d, const Value& key, InterpContext& ctx);
// Takes the entry of a key (borrowed) out; its key and value pass to the caller.
Result<std::optional<std::pair<Value, Value>>, RunError> dict_remove(Dict& d, const Value& key, InterpContext& ctx);
// A dict of the pairs in order (consumed); a repeated key keeps its first
// position with the last value. On error everything is released.
Result<Dict, RunError> dict_from_pairs(RunVec<ValuePair> pairs, InterpContext& ctx);
// The insertion of JSON object members: str keys compared by their bytes.
// A key that is not a str is fatal; the memory limit's error releases both.
Result<void, RunError> dict_set_str_item(Dict& d, Value key, Value value, InterpContext& ctx);
// Releases every key and value and the kind record, then the buffers.
void dict_drop(Dict& d, Heap& heap);

}  // namespace jeq::interp
