// Line and column positions of byte offsets in one source text, and the
// excerpt a traceback entry shows for a byte range. Shared by the front end
// (compile-time errors) and the virtual machine (tracebacks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interp/value/run_error.h"

namespace jeq::interp {

// 1-based line and column; the column counts characters, not bytes.
using CodeLoc = LineColumn;

struct Excerpt {
  CodeLoc start;
  CodeLoc end;
  std::shared_ptr<const std::string> text;
};

class SourceMap {
 public:
  // The map borrows `source`, which must outlive it.
  explicit SourceMap(std::string_view source);

  // The 0-based line index of `offset` and its position.
  std::pair<uint32_t, CodeLoc> locate(uint32_t offset) const;
  // Line `index` without its line end (one trailing "\r" removed).
  std::string_view line_text(uint32_t index) const;
  // One line as it is; two or three lines without their common
  // indentation; the first and last line of a longer range around
  // "...<n lines>...". Single lines are cached and shared.
  Excerpt excerpt(uint32_t start, uint32_t end);

 private:
  std::string_view source_;
  std::vector<uint32_t> line_starts_;
  std::unordered_map<uint32_t, std::shared_ptr<const std::string>> cache_;
};

}  // namespace jeq::interp
