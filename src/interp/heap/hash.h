// The Python hash of every value: deterministic SipHash-1-3 streams for
// everything that is not a plain number, with the caches that keep them.
// A hash code is the complement of the hash (never 0); 0 means unhashable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/value/bigint.h"
#include "interp/value/siphash.h"

namespace jeq::interp {

// The hash code of an int: the int itself, with -1 taken as -2.
inline uint64_t int_hash_code(int64_t i) { return hash_code_from_hash(i == -1 ? -2 : i); }
// The hash an int key or element is stored under in a dict or set.
inline uint64_t int_stored_hash(int64_t i) { return static_cast<uint64_t>(hash_from_code(int_hash_code(i))); }

// SipHash-1-3 under zero keys over whole 64-bit words, inline: what
// SipHasher13 answers for the same write_le64 calls. A tuple of two items
// pays more for the streaming hasher's calls and bookkeeping than for
// its rounds.
class WordSip {
 public:
  [[gnu::always_inline]] void word(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  // The result after `words` words.
  [[gnu::always_inline]] uint64_t finish(uint64_t words) {
    const uint64_t b = ((words * 8) & 0xff) << 56;
    v3_ ^= b;
    round();
    v0_ ^= b;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  [[gnu::always_inline]] void round() { sip_round(v0_, v1_, v2_, v3_); }
  uint64_t v0_ = kSipInit[0];
  uint64_t v1_ = kSipInit[1];
  uint64_t v2_ = kSipInit[2];
  uint64_t v3_ = kSipInit[3];
};

// The hash code of a tuple of two items whose hashes as stored are the
// words a and b, what the tuple's own hash gives it, with no call: the
// commonest composite key, a grid cell or a pair of words.
[[gnu::always_inline]] inline uint64_t pair_hash_code(uint64_t a, uint64_t b) {
  WordSip h;
  h.word(a);
  h.word(b);
  return hash_code_from_raw(h.finish(2));
}

// The hash code of a value, 0 when it is unhashable, or an error raised by
// interpreted code, the recursion limit or the time limit.
Result<uint64_t, RunError> value_hash_of_any(const Value& v, InterpContext& ctx);
// Ints answer inline: they are most keys, and the call and its result
// through memory cost more than their hash.
inline Result<uint64_t, RunError> value_hash(const Value& v, InterpContext& ctx) {
  if (v.is(ValueKind::Int)) return int_hash_code(v.as_int());
  return value_hash_of_any(v, ctx);
}
// The hash of a set element; an unhashable value is the set element's
// unhashable_use_error.
Result<int64_t, RunError> set_element_hash_of_any(const Value& v, InterpContext& ctx);
inline Result<int64_t, RunError> set_element_hash(const Value& v, InterpContext& ctx) {
  if (v.is(ValueKind::Int)) return hash_from_code(int_hash_code(v.as_int()));
  return set_element_hash_of_any(v, ctx);
}
// The hash code of a heap str, computed and kept on its first use.
uint64_t heap_str_hash_code(HeapStr& s);
// The hash code of a one-character or static name, with its text.
uint64_t builtin_str_hash_code(StringId id, std::string_view& text);
// The hash code of an interned str, with its text. A program string's,
// kept with it, answers inline: every lookup by a literal key asks.
inline uint64_t interned_str_hash_code(StringId id, const Interns& interns, std::string_view& text) {
  if (id >= kFirstProgramString) {
    const InternedStr& s = interns.program_str(id);
    text = s.text;
    return s.hash;
  }
  return builtin_str_hash_code(id, text);
}
// The hash code of a tuple, kept in the tuple, when it can be computed with
// no code run and no error possible (see leaf_tuple_code); else 0, and the
// general hash must be asked.
uint64_t tuple_leaf_hash_code(Tuple& t, InterpContext& ctx);

// The type name to report for an unhashable value: the first unhashable
// item of a tuple, else the value's own type name.
Result<std::string, RunError> unhashable_type_name(const Value& v, InterpContext& ctx);
// The TypeError of an unhashable value used as `role` ("dict key", "set
// element"): "cannot use '{}' as a {} (unhashable type: '{}')", the value's
// type and then the type unhashable_type_name finds; or the error met while
// finding it.
RunError unhashable_use_error(const Value& v, std::string_view role, InterpContext& ctx);

// The hash code of a one-character or static name, from the process-wide
// tables (filled on first use); fatal for any other id below 10000.
uint64_t static_str_hash_code(StringId id);

// The big integer with a finite float's integral part; none for inf and NaN.
std::optional<BigInt> float_to_big_int(double x);
// Exact ordering of a big integer against a finite float: -1, 0 or 1.
int long_int_cmp_float(const BigInt& b, double x);

}  // namespace jeq::interp
