/*
 * Compares a stored key with a probe by switching on the stored value's kind, unpacking its
 * payload and passing it to the comparer for that payload, which then tests the kind of the probe.
 * Numbers meet across kinds by exact value, while texts and byte strings meet only their own kind,
 * interned or on the heap. A pair no comparer covers comes back Undecided, which is neither yes
 * nor no: the caller has to settle it another way. Nothing here changes a value or takes a
 * reference.
 */
#include "interp/heap/typed_eq.h"

#include <cmath>

#include "interp/heap/hash.h"
#include "interp/heap/names.h"

namespace jeq::interp {
namespace {

KeyEq eq(bool b) { return b ? KeyEq::Equal : KeyEq::Different; }

// The pointer is borrowed from the intern table or the heap object; null means the value is no big
// integer.
const BigInt* big_of(const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::InternLongInt)) return &interns.long_int(v.as_long_int_id()).value;
  if (v.is(ValueKind::Ref)) {
    if (const auto* l = heap.get(v.as_ref()).get<LongInt>()) return &l->value;
  }
  return nullptr;
}

std::optional<std::string_view> bytes_of(const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::InternBytes)) return std::string_view(interns.bytes(v.as_bytes_id()).bytes);
  if (v.is(ValueKind::Ref)) {
    if (const auto* b = heap.get(v.as_ref()).get<HeapBytes>()) return std::string_view(b->bytes);
  }
  return std::nullopt;
}

// The upper bound is exclusive because 2^63 is a double but one more than the largest int64_t. NaN
// fails both comparisons.
bool float_in_i64(double x) { return x >= -9223372036854775808.0 && x < 9223372036854775808.0; }

}  // namespace

KeyEq int_eq_value(int64_t n, const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::Bool)) return eq(n == (v.as_bool() ? 1 : 0));
  if (v.is(ValueKind::Int)) return eq(n == v.as_int());
  if (v.is(ValueKind::Float)) {
    const double x = v.as_float();
    // The range test must precede the cast, which is undefined for a double outside int64_t; it
    // also stops infinities, which equal their own trunc. Casting the float rather than n keeps
    // this exact: 9007199254740993 differs from 9007199254740992.0, though as a double it would
    // round to it.
    return eq(std::trunc(x) == x && float_in_i64(x) && static_cast<int64_t>(x) == n);
  }
  if (const BigInt* b = big_of(v, heap, interns)) {
    const auto small = b->to_i64();
    return eq(small && *small == n);
  }
  return KeyEq::Undecided;
}

bool long_int_eq_float(const BigInt& b, double x) {
  if (!std::isfinite(x) || std::trunc(x) != x) return false;
  // A whole float such as 1e19 cannot be cast, so the big integer is compared with it directly.
  if (!float_in_i64(x)) return long_int_cmp_float(b, x) == 0;
  const auto small = b.to_i64();
  return small && *small == static_cast<int64_t>(x);
}

KeyEq float_eq_value(double x, const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::Bool) || v.is(ValueKind::Int)) {
    const int64_t n = v.is(ValueKind::Bool) ? (v.as_bool() ? 1 : 0) : v.as_int();
    // Sides swapped, so int against float follows one rule in either order.
    return int_eq_value(n, Value::floating(x), heap, interns);
  }
  if (v.is(ValueKind::Float)) return eq(x == v.as_float());
  if (const BigInt* b = big_of(v, heap, interns)) return eq(long_int_eq_float(*b, x));
  return KeyEq::Undecided;
}

KeyEq str_eq_value(std::string_view text, const Value& v, const Heap& heap, const Interns& interns) {
  if (auto t = str_text(v, heap, interns)) return eq(*t == text);
  return KeyEq::Undecided;
}

KeyEq bytes_eq_value(std::string_view bytes, const Value& v, const Heap& heap, const Interns& interns) {
  if (auto b = bytes_of(v, heap, interns)) return eq(*b == bytes);
  return KeyEq::Undecided;
}

KeyEq long_int_eq_value(const BigInt& b, const Value& v, const Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::Bool) || v.is(ValueKind::Int)) {
    const int64_t n = v.is(ValueKind::Bool) ? (v.as_bool() ? 1 : 0) : v.as_int();
    const auto small = b.to_i64();
    return eq(small && *small == n);
  }
  if (v.is(ValueKind::Float)) return eq(long_int_eq_float(b, v.as_float()));
  if (const BigInt* o = big_of(v, heap, interns)) return eq(*o == b);
  return KeyEq::Undecided;
}

KeyEq eq_key_typed(const Value& stored, const Value& probe, const Heap& heap, const Interns& interns) {
  // Identity comes first so that a NaN finds itself by its bits, where == would say Different, and
  // so that one heap object of a kind not handled below is still Equal.
  if (is_identical(stored, probe)) return KeyEq::Equal;
  switch (stored.kind()) {
    case ValueKind::Bool: return int_eq_value(stored.as_bool() ? 1 : 0, probe, heap, interns);
    case ValueKind::Int: return int_eq_value(stored.as_int(), probe, heap, interns);
    case ValueKind::Float: return float_eq_value(stored.as_float(), probe, heap, interns);
    case ValueKind::InternString: return str_eq_value(interns.get_str(stored.as_string_id()), probe, heap, interns);
    case ValueKind::InternBytes: return bytes_eq_value(interns.bytes(stored.as_bytes_id()).bytes, probe, heap, interns);
    case ValueKind::InternLongInt:
      return long_int_eq_value(interns.long_int(stored.as_long_int_id()).value, probe, heap, interns);
    case ValueKind::Ref: {
      const HeapObject& o = heap.get(stored.as_ref());
      if (const auto* s = o.get<HeapStr>()) return str_eq_value(s->text, probe, heap, interns);
      if (const auto* b = o.get<HeapBytes>()) return bytes_eq_value(b->bytes, probe, heap, interns);
      if (const auto* l = o.get<LongInt>()) return long_int_eq_value(l->value, probe, heap, interns);
      return KeyEq::Undecided;
    }
    default: return KeyEq::Undecided;
  }
}

}  // namespace jeq::interp
