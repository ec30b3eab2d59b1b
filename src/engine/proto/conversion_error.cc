/*
 * Words conversion failures for display, along with two common messages for invalid values.
 */
#include "engine/proto/conversion_error.h"

#include "base/fatal.h"

namespace jeq::engine {

std::string ConversionError::display() const {
  switch (kind_) {
    case Kind::MissingField: return "missing required field " + std::string(field_);
    case Kind::UnknownExceptionType: return "unknown exception type " + text_;
    case Kind::UnknownTypeName: return "unknown type name " + text_;
    case Kind::UnknownBuiltinFunction: return "unknown builtin function " + text_;
    case Kind::InvalidFileMode: return "invalid file mode " + text_;
    // The one kind that uses both field and text: range_text(13, 1, 12) under "Date.month" gives
    // "invalid value for Date.month: 13 is outside the range 1..=12".
    case Kind::InvalidValue: return "invalid value for " + std::string(field_) + ": " + text_;
  }
  // Reached only if kind_ holds none of the enumerators.
  fatal("invalid ConversionError kind");
}

std::string range_text(int64_t value, int64_t low, int64_t high) {
  return std::to_string(value) + " is outside the range " + std::to_string(low) + "..=" + std::to_string(high);
}

std::string uuid_length_text(size_t got) { return "uuid must be 16 bytes, got " + std::to_string(got); }

}  // namespace jeq::engine
