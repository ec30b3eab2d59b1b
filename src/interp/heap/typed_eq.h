// Equality that a hash lookup can decide without running interpreted code:
// numbers across bool, int, float and big integer, texts and byte strings
// by content, and identity.
#pragma once

#include <cstdint>
#include <cstring>

#include "interp/heap/heap.h"
#include "interp/value/bigint.h"
#include "interp/value/interns.h"

namespace jeq::interp {

enum class KeyEq : uint8_t { Equal, Different, Undecided };

// Same variant and same payload (floats by bits, heap values by id). Every
// constructor zeroes the fields its variant does not use, so equal variant
// and payload means equal bytes.
inline bool value_eq_immediate(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }
inline bool is_identical(const Value& a, const Value& b) { return value_eq_immediate(a, b); }

KeyEq eq_key_typed(const Value& stored, const Value& probe, const Heap& heap, const Interns& interns);

KeyEq int_eq_value(int64_t n, const Value& v, const Heap& heap, const Interns& interns);
KeyEq float_eq_value(double x, const Value& v, const Heap& heap, const Interns& interns);
KeyEq str_eq_value(std::string_view text, const Value& v, const Heap& heap, const Interns& interns);
KeyEq bytes_eq_value(std::string_view bytes, const Value& v, const Heap& heap, const Interns& interns);
KeyEq long_int_eq_value(const BigInt& b, const Value& v, const Heap& heap, const Interns& interns);
bool long_int_eq_float(const BigInt& b, double x);

}  // namespace jeq::interp
