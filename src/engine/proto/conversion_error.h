// The failure of turning wire data into checked values: a field that must be
// there and is not, a name that names nothing known, or a value out of its
// range. Field names are static texts ("Pair.key", "Date.month", or "Type"
// for a check on a type as a whole).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace jeq::engine {

class ConversionError {
 public:
  enum class Kind : uint8_t {
    MissingField,
    UnknownExceptionType,
    UnknownTypeName,
    UnknownBuiltinFunction,
    InvalidFileMode,
    InvalidValue,
  };

  static ConversionError missing_field(std::string_view field) { return {Kind::MissingField, field, {}}; }
  static ConversionError unknown_exception_type(std::string_view name) {
    return {Kind::UnknownExceptionType, {}, std::string(name)};
  }
  static ConversionError unknown_type_name(std::string_view name) {
    return {Kind::UnknownTypeName, {}, std::string(name)};
  }
  static ConversionError unknown_builtin_function(std::string_view name) {
    return {Kind::UnknownBuiltinFunction, {}, std::string(name)};
  }
  static ConversionError invalid_file_mode(std::string_view mode) {
    return {Kind::InvalidFileMode, {}, std::string(mode)};
  }
  static ConversionError invalid_value(std::string_view field, std::string message) {
    return {Kind::InvalidValue, field, std::move(message)};
  }

  Kind kind() const { return kind_; }
  std::string_view field() const { return field_; }
  // The received text, or the message of an invalid value.
  const std::string& text() const { return text_; }

  std::string display() const;

 private:
  ConversionError(Kind k, std::string_view field, std::string text) : kind_(k), field_(field), text_(std::move(text)) {}

  Kind kind_;
  std::string_view field_;
  std::string text_;
};

// The common messages of an invalid value.
std::string range_text(int64_t value, int64_t low, int64_t high);  // "{} is outside the range {}..={}"
std::string uuid_length_text(size_t got);                          // "uuid must be 16 bytes, got {}"

}  // namespace jeq::engine
