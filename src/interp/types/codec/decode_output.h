// What every decoder shares: the text built so far under the memory
// maximum, and the error handler's action at a bad sequence of the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/heap.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/codecs.h"

namespace jeq::interp {

// The output of one decoding. It starts with the input's length reserved,
// which most decodings never pass.
class DecodeOutput {
 public:
  // `codec_name` and `input` must outlive the output; they fill the
  // UnicodeDecodeError of a strict handler.
  static Result<DecodeOutput, RunError> start(Heap& heap, std::string_view codec_name, std::string_view input,
                                              std::string_view errors);

  Result<void, RunError> append(std::string_view text);

  // Acts on the error site [start, end) with its reason: fails as the
  // handler asks, or appends what it puts in the site's place. A
  // `surrogate` site would decode to a lone surrogate, which the
  // surrogatepass handler refuses with NotImplementedError.
  Result<void, RunError> error_site(size_t start, size_t end, std::string_view reason, bool surrogate);

  // The text, its buffer trimmed when less than half of it is used: UTF-16
  // and UTF-32 input reserves far more than its text needs, and the str
  // would be charged for all of it.
  std::string take_text() {
    std::string text = out_.take_text();
    if (text.capacity() / 2 > text.size()) text.shrink_to_fit();
    return text;
  }

 private:
  DecodeOutput(LimitedStringBuilder out, std::string_view codec_name, std::string_view input, std::string_view errors)
      : out_(std::move(out)), handler_(errors), codec_name_(codec_name), input_(input) {}

  LimitedStringBuilder out_;
  LazyErrorHandler handler_;
  std::string_view codec_name_;
  std::string_view input_;
};

// Writes the UTF-8 form of a scalar value at `at` and moves past it.
inline void put_utf8(char*& at, uint32_t cp) {
  if (cp < 0x80) {
    *at++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *at++ = static_cast<char>(0xC0 | (cp >> 6));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *at++ = static_cast<char>(0xE0 | (cp >> 12));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *at++ = static_cast<char>(0xF0 | (cp >> 18));
    *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace jeq::interp
