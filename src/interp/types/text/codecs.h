// The codec layer's names: the four codecs with their byte orders, found
// from an encoding name, and the eight error handlers, found from the
// handler name only when a codec meets text it cannot handle. Pure and
// thread-safe apart from LazyErrorHandler, which one call owns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/value/run_error.h"

namespace jeq::interp {

enum class Codec : uint8_t { Utf8 = 0, Ascii = 1, Utf16 = 2, Utf32 = 3 };

// Matters only for Utf16 and Utf32. Unspecified writes a byte-order mark
// (little-endian) and, decoding, detects one.
enum class ByteOrder : uint8_t { Little = 0, Big = 1, Unspecified = 2 };

struct CodecChoice {
  Codec codec;
  ByteOrder order;
  friend bool operator==(const CodecChoice&, const CodecChoice&) = default;
};

// The codec of an encoding name: a few exact spellings first, else the
// name with case and separators normalised, looked up in the alias table.
// None when not found.
std::optional<CodecChoice> normalize_codec_name(std::string_view name);

// LookupError "unknown encoding: {}", the name as it was passed.
RunError unknown_encoding_error(std::string_view name);

enum class ErrorHandler : uint8_t {
  Strict = 0,
  Ignore = 1,
  Replace = 2,
  BackslashReplace = 3,
  XmlCharRefReplace = 4,
  NameReplace = 5,
  SurrogateEscape = 6,
  SurrogatePass = 7,
};

// An errors text, parsed the first time a handler is needed and kept.
class LazyErrorHandler {
 public:
  explicit LazyErrorHandler(std::string_view text) : text_(text) {}
  // The handler named exactly (case-sensitively) by the text, or LookupError
  // "unknown error handler name '{}'".
  Result<ErrorHandler, RunError> resolve();
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
  std::optional<ErrorHandler> resolved_;
};

}  // namespace jeq::interp
