// Failures of interpreted code and the records they are built from: the
// raised exception with its structured details, the raw traceback chain kept
// while it propagates, and the exchange form handed to the host.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interp/value/ids.h"
#include "interp/value/kinds.h"

namespace jeq::interp {

// Unicode error details are kept only for objects up to this many bytes.
inline constexpr size_t kMaxUnicodeErrorObject = 65536;

struct UnicodeErrorData {
  std::string encoding;
  // Bytes for a decode error, Str for an encode error.
  std::variant<std::vector<uint8_t>, std::string> object;
  size_t start = 0;
  size_t end = 0;  // exclusive
  std::string reason;
};

struct JsonErrorData {
  std::string msg;
  std::optional<std::string> doc;
  size_t pos = 0;
  size_t lineno = 0;
  size_t colno = 0;
};

// Structured details of an exception: none, Unicode or JSON (boxed, so that
// an exception without details stays small).
class ExceptionData {
 public:
  ExceptionData() = default;
  static ExceptionData unicode(UnicodeErrorData d);
  static ExceptionData json(JsonErrorData d);

  bool is_none() const { return std::holds_alternative<std::monostate>(v_); }
  const UnicodeErrorData* as_unicode() const;
  const JsonErrorData* as_json() const;
  ExceptionData clone() const;

  // Decode error details over the object bytes; none above 65536 bytes.
  static ExceptionData decode_error(std::string_view encoding, std::string_view object, size_t start, size_t end,
                                    std::string_view reason);
  // Encode error details over the object text; none above 65536 bytes.
  static ExceptionData encode_error(std::string_view encoding, std::string_view object, size_t start, size_t end,
                                    std::string_view reason);

 private:
  std::variant<std::monostate, std::unique_ptr<UnicodeErrorData>, std::unique_ptr<JsonErrorData>> v_;
};

struct SimpleException {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> arg;
  ExceptionData data;
};

// A source range: file name and byte offsets into that file's text.
struct CodeRange {
  StringId filename = 0;
  uint32_t start_byte = 0;
  uint32_t end_byte = 0;
  friend bool operator==(const CodeRange&, const CodeRange&) = default;
};
std::string code_range_debug(const CodeRange& r);

// One entry of the traceback chain while an exception is inside the
// interpreter. Chains can be as long as the call depth, so they are copied
// and released without recursion.
class RawStackFrame {
 public:
  CodeRange position;
  std::optional<StringId> frame_name;
  std::unique_ptr<RawStackFrame> parent;
  bool hide_caret = false;

  RawStackFrame() = default;
  RawStackFrame(CodeRange pos, std::optional<StringId> name, std::unique_ptr<RawStackFrame> parent_frame, bool hide)
      : position(pos), frame_name(name), parent(std::move(parent_frame)), hide_caret(hide) {}
  ~RawStackFrame();
  RawStackFrame(RawStackFrame&&) noexcept = default;
  RawStackFrame& operator=(RawStackFrame&&) noexcept;
  RawStackFrame(const RawStackFrame&) = delete;
  RawStackFrame& operator=(const RawStackFrame&) = delete;

  std::unique_ptr<RawStackFrame> clone() const;
  size_t depth() const;  // frames in the chain, this one included
};

struct ExceptionRaise {
  SimpleException exc;
  std::unique_ptr<RawStackFrame> frame;  // absent outside any frame
  bool hide_caret = false;
};

struct LineColumn {
  uint32_t line = 1;
  uint32_t column = 1;
};

// One frame of an exchange traceback.
struct StackFrame {
  std::string filename;
  LineColumn start;
  LineColumn end;
  std::optional<std::string> frame_name;  // absent means "<module>"
  std::shared_ptr<const std::string> preview_line;
  bool hide_caret = false;
  bool hide_frame_name = false;
};

// The exchange form of a raised exception.
struct TeskException {
  ExcType exc_type = ExcType::Exception;
  std::optional<std::string> message;
  ExceptionData data;
  std::vector<StackFrame> traceback;  // most recent call last
};

enum class RunErrorKind : uint8_t { Internal, Exc, UncatchableExc };

// A failure of interpreted code: a broken invariant that can be reported, a
// catchable exception, or one that ends the run.
class RunError {
 public:
  static RunError internal(std::string text);
  static RunError exc(ExceptionRaise raise);
  static RunError uncatchable(ExceptionRaise raise);
  // A catchable exception without frame built from an exchange exception;
  // its traceback is dropped.
  static RunError from_exception(TeskException exception);

  RunErrorKind kind() const { return kind_; }
  bool is_catchable() const { return kind_ == RunErrorKind::Exc; }
  const std::string& internal_text() const;
  const ExceptionRaise& raise() const;
  ExceptionRaise& raise();

 private:
  RunErrorKind kind_ = RunErrorKind::Internal;
  std::string internal_;
  ExceptionRaise raise_;
};

// The message of a UnicodeDecodeError over bytes start..end (exclusive).
std::string unicode_decode_error_message(std::string_view encoding, uint8_t first_byte, size_t start, size_t end,
                                         std::string_view reason);

// Appends the text of one traceback frame.
void write_traceback_frame(const StackFrame& frame, std::string& out);

}  // namespace jeq::interp
