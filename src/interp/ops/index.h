// Integers used as positions: the __index__ step that turns a value into an
// int-like value, the index of a subscript with its CPython-worded
// refusals, and the saturated bounds of slices. An instance's __index__ runs
// through the context's dunder call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/heap/context.h"

namespace jeq::interp {

// The int-like value of a (borrowed) value: a bool, int or big integer as
// it is (a heap big integer with a new reference), an instance through its
// __index__, none for anything else. An __index__ giving anything but an
// int is the TypeError "__index__ returned non-int (type {})".
Result<std::optional<Value>, RunError> value_as_index(InterpContext& ctx, const Value& v);
// Calls an instance's __index__: its int-like result, none without one.
Result<std::optional<Value>, RunError> call_index_dunder(InterpContext& ctx, HeapId instance);

// The catchable OverflowError "Python int too large to convert to C ssize_t".
RunError int_too_large_ssize_error();
// The catchable OverflowError "Python int too large to convert to C int".
RunError int_too_large_c_int_error();

// An index-sized integer from a (borrowed) value: ints and bools as they
// are, instances through __index__ (which must give an int), big integers
// outside the 64-bit range the error `overflow` makes, anything else the
// TypeError "'{}' object cannot be interpreted as an integer".
Result<int64_t, RunError> value_to_index(InterpContext& ctx, const Value& v,
                                         RunError (*overflow)() = int_too_large_ssize_error);

// The integer of a subscript key for a str, bytes, list, tuple or range
// (named by `container`): TypeError "{} indices must be integers, not
// '{}'", IndexError "cannot fit '{}' into an index-sized integer".
Result<int64_t, RunError> subscript_to_index(InterpContext& ctx, const Value& key, std::string_view container);
// A position normalised against a length: a negative index has the length
// added once; none when outside 0 .. length - 1.
std::optional<uint64_t> normalize_index(int64_t index, uint64_t length);

// A slice bound: bools and ints as they are, big integers saturated to the
// 64-bit range, instances through __index__; none when the value is no index.
Result<std::optional<int64_t>, RunError> value_to_slice_index(InterpContext& ctx, const Value& v);
// TypeError "slice indices must be integers or None or have an __index__ method".
RunError slice_index_type_error();
// IndexError "cannot fit '{}' into an index-sized integer".
RunError cannot_fit_error(std::string_view type_name);

// The 64-bit value of an int-like value, none for a big integer outside
// the range (or a value that is no int).
std::optional<int64_t> int_like_i64(InterpContext& ctx, const Value& v);
// Whether a value is a big integer (interned or on the heap).
bool is_big_int(InterpContext& ctx, const Value& v);
// The big integer of an interned or heap big integer (borrowed); null for
// every other value.
const BigInt* big_int_of(InterpContext& ctx, const Value& v);

}  // namespace jeq::interp
