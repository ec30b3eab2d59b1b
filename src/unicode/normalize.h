// Unicode normalization (NFD, NFKD, NFC, NFKC) over the 16.0.0 data,
// streaming from valid UTF-8 into a caller's sink that may refuse to grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "unicode/unicode16.h"

namespace jeq::unicode {

// Receives normalized code points in order, a batch at a time. Returning
// false refuses the batch (for example on a memory limit): normalization
// stops at once and reports the refusal.
class CodePointSink {
 public:
  virtual ~CodePointSink() = default;
  virtual bool append(const char32_t* cps, size_t count) = 0;
};

// Appends UTF-8 to a string, refusing to grow it past `max_bytes`.
class Utf8Sink final : public CodePointSink {
 public:
  explicit Utf8Sink(std::string& out, size_t max_bytes = SIZE_MAX) : out_(out), max_bytes_(max_bytes) {}
  bool append(const char32_t* cps, size_t count) override;

 private:
  std::string& out_;
  size_t max_bytes_;
};

enum class NormalizeError : uint8_t {
  SinkRefused,  // the sink refused to grow; its content is incomplete
  InvalidUtf8,  // the input is not valid UTF-8
};

std::string_view normalize_error_text(NormalizeError error);

// Writes the normalization of `text` in `form` to `sink`. Invalid UTF-8 is
// reported before anything is written; a refusal stops the call at once.
// Memory held besides the sink's is one segment (a starter and the marks
// after it), so at most a few bytes per input byte.
Result<void, NormalizeError> normalize(Form form, std::string_view text, CodePointSink& sink);

// The quick check of a whole text: Yes when it is certainly in the form,
// No when it is certainly not (also for invalid UTF-8), Maybe otherwise.
QuickCheck quick_check(Form form, std::string_view text);

// Whether `text` equals its normalization, deciding a Maybe by normalizing
// and comparing as it streams.
Result<bool, NormalizeError> is_normalized(Form form, std::string_view text);

}  // namespace jeq::unicode
