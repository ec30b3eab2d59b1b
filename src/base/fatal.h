#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace jeq {

// A broken internal invariant: never bad input, which is an error value. It
// ends the run it happens in and is contained where native code meets its
// caller (the extension module, the worker's main), which reports it as an
// internal failure; nothing else catches it.
class InternalFault final : public std::exception {
 public:
  explicit InternalFault(std::string_view text);
  // The invariant's fixed text.
  const std::string& text() const { return text_; }
  // "fatal internal error: <text>".
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string text_;
  std::string message_;
};

// Throws InternalFault with `text`.
[[noreturn]] void fatal(std::string_view text);

}  // namespace jeq
