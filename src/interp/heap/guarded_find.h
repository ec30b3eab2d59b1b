// The lookup shared by dicts and sets. Equality may run interpreted __eq__
// code that changes the very container, so the lookup keeps no pointer into
// the entries across such a call: it owns references to what it compares,
// re-validates each position afterwards, starts over when the container
// changed, compares each distinct element at most once per attempt, and
// checks the time limit whenever it starts over or begins another pass.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/hash.h"
#include "interp/heap/hash_index.h"
#include "interp/heap/storage.h"
#include "interp/heap/typed_eq.h"

namespace jeq::interp {

// A found position, none, or an error. The container (entries and index)
// must stay alive for the call; the caller holds a reference to it.
Result<std::optional<uint64_t>, RunError> guarded_find_any(const RunVec<DictEntry>& entries, const HashIndex& index,
                                                           const Value& key, uint64_t hash, InterpContext& ctx);
// For a set the position is a raw one (see SetStorage). Before interpreted
// code may run, and after every call, the set's holes are closed, so that
// every position the lookup re-validates is the one the closed entries
// give, as when each removal moved the later entries down.
Result<std::optional<uint64_t>, RunError> guarded_find_any(const SetStorage& s, const Value& key, uint64_t hash,
                                                           InterpContext& ctx);

inline const Value& stored_element(const DictEntry& e) { return e.key; }
inline const Value& stored_element(const SetEntry& e) { return e.value; }

// What the quick lookups below answer besides a position.
inline constexpr uint64_t kKeyMissing = ~uint64_t(0);
inline constexpr uint64_t kKeyUndecided = ~uint64_t(0) - 1;
inline constexpr uint64_t kIntKeyMissing = kKeyMissing;
inline constexpr uint64_t kIntKeyUndecided = kKeyUndecided;

// A value as its two words.
struct ValueWords {
  uint64_t head;
  uint64_t word;
};
static_assert(std::bit_cast<ValueWords>(Value::integer(-7)).head == static_cast<uint64_t>(ValueKind::Int) &&
              std::bit_cast<ValueWords>(Value::integer(-7)).word == static_cast<uint64_t>(int64_t{-7}));

// What the lookup of an int makes of one position filed under its hash:
// the position where its element is that int (or the bool of its value),
// kIntKeyMissing to go on where it is another int or hash, else
// kIntKeyUndecided. The int itself, the usual hit, is told by its bytes
// before the stored hash is read.
template <class Entry>
[[gnu::always_inline]] inline uint64_t int_key_at(const RunVec<Entry>& entries, uint64_t pos, int64_t n,
                                                  uint64_t hash) {
  if (pos >= entries.size()) [[unlikely]]
    return kIntKeyUndecided;  // the general lookup reports the broken index
  const Entry& e = entries[pos];
  const Value& v = stored_element(e);
  // Read as its two words: an int's first holds its kind alone.
  const auto words = std::bit_cast<ValueWords>(v);
  if (words.head == static_cast<uint64_t>(ValueKind::Int) && words.word == static_cast<uint64_t>(n)) return pos;
  if (e.hash != hash || v.is(ValueKind::Int)) return kIntKeyMissing;
  if (v.is(ValueKind::Bool)) return (v.as_bool() ? 1 : 0) == n ? pos : kIntKeyMissing;
  return kIntKeyUndecided;
}

// The lookup of an int among elements filed under its hash that are ints or
// bools, which compare by value: a position, or kIntKeyMissing. When another
// kind is filed under the same hash, kIntKeyUndecided, for the general
// lookup to decide. One word answers: no result passes through memory.
// `slot`, when given, receives the index slot of a found position.
template <class Entry>
[[gnu::always_inline]] inline uint64_t int_key_find(const RunVec<Entry>& entries, const HashIndex& index, int64_t n,
                                                    uint64_t hash, uint64_t* slot = nullptr) {
  uint64_t answer = kIntKeyMissing;
  index.for_each_match(hash, [&](uint64_t at, uint64_t pos) {
    answer = int_key_at(entries, pos, n, hash);
    if (answer == kIntKeyMissing) return true;
    if (slot != nullptr && answer != kIntKeyUndecided) *slot = at;
    return false;
  });
  return answer;
}

// The text of a str, heap or interned; false for any other value.
[[gnu::always_inline]] inline bool str_value_text(const Value& v, const Heap& heap, const Interns& interns,
                                                  std::string_view& text) {
  if (v.is(ValueKind::Ref)) {
    const HeapStr* s = heap.get(v.as_ref()).get<HeapStr>();
    if (s == nullptr) return false;
    text = s->text;
    return true;
  }
  if (!v.is(ValueKind::InternString)) return false;
  text = interns.get_str(v.as_string_id());
  return true;
}

// Whether two texts of n bytes each are the same, compared in place up to
// 16 bytes: most keys are shorter, and the library's call costs more than
// their comparison.
[[gnu::always_inline]] inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n > 16) return std::memcmp(a, b, n) == 0;
  if (n >= 8) {
    uint64_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4) {
    uint32_t a0, b0, a1, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}

// What the lookup of a str makes of one position filed under its hash: the
// position where its element is that str, kKeyMissing to go on where it is
// another str or hash, else kKeyUndecided (another kind, whose == the
// guarded lookup must ask, or a position beyond the entries, which the
// general lookup reports).
template <class Entry>
[[gnu::always_inline]] inline uint64_t str_key_at(const RunVec<Entry>& entries, uint64_t pos, const Value& key,
                                                  std::string_view text, uint64_t hash, const Heap& heap,
                                                  const Interns& interns) {
  if (pos >= entries.size()) [[unlikely]]
    return kKeyUndecided;
  const Entry& e = entries[pos];
  if (e.hash != hash) return kKeyMissing;
  const Value& v = stored_element(e);
  if (is_identical(v, key)) return pos;
  std::string_view stored;
  if (!str_value_text(v, heap, interns, stored)) return kKeyUndecided;
  if (stored.size() != text.size() || !same_bytes(stored.data(), text.data(), text.size())) return kKeyMissing;
  return pos;
}

// The lookup of a str among elements filed under its hash, compared by
// their texts: a position or kKeyMissing; kKeyUndecided when another kind
// is filed under the same hash, whose == the guarded lookup must ask.
template <class Entry>
[[gnu::always_inline]] inline uint64_t str_key_find(const RunVec<Entry>& entries, const HashIndex& index,
                                                    const Value& key, std::string_view text, uint64_t hash,
                                                    const Heap& heap, const Interns& interns,
                                                    uint64_t* slot = nullptr) {
  uint64_t answer = kKeyMissing;
  // Forced inline: left to itself the compiler makes the comparison a call.
  index.for_each_match(
      hash, [&](uint64_t at, uint64_t pos) __attribute__((always_inline)) {
        answer = str_key_at(entries, pos, key, text, hash, heap, interns);
        if (answer == kKeyMissing) return true;
        if (slot != nullptr && answer != kKeyUndecided) *slot = at;
        return false;
      });
  return answer;
}

// The text and stored hash of a str key, heap or interned; false for any
// other value. The hash of a heap str is computed and kept on first use.
[[gnu::always_inline]] inline bool str_key_text_hash(const Value& key, Heap& heap, const Interns& interns,
                                                     std::string_view& text, uint64_t& hash) {
  if (key.is(ValueKind::InternString)) {
    hash = static_cast<uint64_t>(hash_from_code(interned_str_hash_code(key.as_string_id(), interns, text)));
    return true;
  }
  if (!key.is(ValueKind::Ref)) return false;
  HeapStr* s = heap.get(key.as_ref()).get<HeapStr>();
  if (s == nullptr) return false;
  hash = static_cast<uint64_t>(hash_from_code(s->hash_cache != 0 ? s->hash_cache : heap_str_hash_code(*s)));
  text = s->text;
  return true;
}

// The lookup of a tuple whose items hash with no code run (numbers, texts,
// such tuples), hashed in place and compared by type: a position or
// kKeyMissing with its stored hash in `hash`, else kKeyUndecided. `probe`
// is the key's tuple.
uint64_t tuple_key_find(const RunVec<DictEntry>& entries, const HashIndex& index, const Value& key, Tuple& probe,
                        InterpContext& ctx, uint64_t& hash, uint64_t* slot);
uint64_t tuple_key_find(const RunVec<SetEntry>& entries, const HashIndex& index, const Value& key, Tuple& probe,
                        InterpContext& ctx, uint64_t& hash, uint64_t* slot);

// The lookup of a key whose hash and == run no interpreted code and cannot
// fail: an int, a str, or a tuple of numbers and texts. A position or
// kKeyMissing, with the key's stored hash in `hash`; kKeyUndecided for any
// other key, or an element whose comparison the guarded lookup must make,
// and nothing has run.
template <class Entry>
[[gnu::always_inline]] inline uint64_t quick_key_find(const RunVec<Entry>& entries, const HashIndex& index,
                                                      const Value& key, InterpContext& ctx, uint64_t& hash,
                                                      uint64_t* slot = nullptr) {
  if (key.is(ValueKind::Int)) {
    hash = int_stored_hash(key.as_int());
    return int_key_find(entries, index, key.as_int(), hash, slot);
  }
  Heap& heap = ctx.heap();
  if (key.is(ValueKind::Ref)) {
    HeapObject& o = heap.get(key.as_ref());
    if (HeapStr* s = o.get<HeapStr>()) {
      hash = static_cast<uint64_t>(hash_from_code(s->hash_cache != 0 ? s->hash_cache : heap_str_hash_code(*s)));
      return str_key_find(entries, index, key, s->text, hash, heap, ctx.interns(), slot);
    }
    Tuple* t = o.get<Tuple>();
    if (t == nullptr) return kKeyUndecided;
    return tuple_key_find(entries, index, key, *t, ctx, hash, slot);
  }
  if (!key.is(ValueKind::InternString)) return kKeyUndecided;
  std::string_view text;
  hash = static_cast<uint64_t>(hash_from_code(interned_str_hash_code(key.as_string_id(), ctx.interns(), text)));
  return str_key_find(entries, index, key, text, hash, heap, ctx.interns(), slot);
}

// Int keys, the most common, are decided inline.
template <class Entry>
Result<std::optional<uint64_t>, RunError> guarded_find(const RunVec<Entry>& entries, const HashIndex& index,
                                                       const Value& key, uint64_t hash, InterpContext& ctx) {
  if (key.is(ValueKind::Int)) {
    const uint64_t at = int_key_find(entries, index, key.as_int(), hash);
    if (at == kIntKeyMissing) return std::optional<uint64_t>();
    if (at != kIntKeyUndecided) return std::optional<uint64_t>(at);
  }
  return guarded_find_any(entries, index, key, hash, ctx);
}

// The comparison of a stored element with a key that runs no interpreted
// code: what == answers when the types decide, tuples of such items
// included (as deep as the levels left allow), else Undecided.
KeyEq stored_eq_typed(const Value& stored, const Value& key, InterpContext& ctx);

// Whether comparing the value can never run interpreted code: not a heap
// reference, or a heap str, bytes, range or big integer.
bool is_simple_value(const Value& v, const Heap& heap);

}  // namespace jeq::interp
