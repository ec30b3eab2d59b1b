// The data arguments of the base64 and binascii codecs and their results.
// A view borrows the argument's bytes (an interned literal or a heap bytes
// payload): it stays valid while the argument is held and copies nothing.
// Results are checked against the run's memory bound before a codec writes
// them, since an encoder's output may be several times its input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {

// The bytes of an interned or heap bytes value; none for every other value,
// a str included.
std::optional<std::string_view> value_as_bytes(Vm& vm, const Value& v);
// The bytes, or TypeError "{prefix}a bytes-like object is required, not '{}'".
Result<std::string_view, RunError> expect_bytes_like(Vm& vm, const Value& v, std::string_view prefix);
// An ASCII str's text or the bytes; ValueError for a str with a character
// above U+007F, TypeError "argument should be {description}, not '{}'" for
// anything else.
Result<std::string_view, RunError> expect_ascii_or_bytes(Vm& vm, const Value& v, std::string_view description);

// Whether every byte is below 0x80, a machine word at a time.
bool is_ascii(std::string_view text);

// A buffer of exactly `size` bytes for a codec to write, after the check of
// the run's memory bound for that many bytes (the uncatchable MemoryError).
Result<std::string, RunError> checked_output(Heap& heap, uint64_t size);
// The codec's bytes as a new heap bytes object.
Result<Value, RunError> new_bytes_value(Heap& heap, std::string bytes);

}  // namespace jeq::interp::modules
