// The stored form of a run's result value: a kind tag and the kind's fields,
// LEB128 and zigzag integers, no padding and no field names. Measuring,
// encoding and decoding walk values with an explicit stack, so a deep value
// costs heap, never native stack, and nesting beyond kMaxValueDepth
// containers is refused in every direction alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "interp/value/tesk_object.h"
#include "store/artifact/artifact_error.h"

namespace jeq::store {

inline constexpr size_t kMaxValueDepth = 1024;

// The failure codes; each has one fixed text.
enum class ValueCodecFailure : uint8_t {
  BufferFull = 2,
  EndOfBuffer = 4,
  VarintOverflow = 5,
  InvalidBool = 6,
  InvalidUtf8 = 8,
  InvalidOption = 9,
  InvalidValue = 14,  // unknown tag, member out of range, bad sign, too deep
};

std::string_view value_codec_failure_text(ValueCodecFailure f);

// The exact number of bytes encode_result_value writes for the value.
Result<uint64_t, ValueCodecFailure> measure_result_value(const interp::TeskObject& value);

// An output area of fixed capacity; the encoder advances `position`.
struct ValueArea {
  std::span<uint8_t> bytes;
  size_t position = 0;
};

Result<void, ValueCodecFailure> encode_result_value(const interp::TeskObject& value, ValueArea& area);

// Decodes one value from the start of `range`; bytes after it are ignored.
Result<interp::TeskObject, ValueCodecFailure> decode_result_value(ByteView range);

// "cannot {operation} pending result value: {text}".
ArtifactError artifact_value_error(std::string_view operation, ValueCodecFailure f);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(ByteView bytes);

}  // namespace jeq::store
