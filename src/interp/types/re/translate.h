// Reads a str pattern by Python's grammar and writes the same expression in
// the syntax of the matching engine. Python's meaning is kept where the two
// differ (\Z, \v, \s, {,n}, \N{...}, verbose mode), group names stay with us
// (the engine sees numbered groups only), and everything Python's grammar
// refuses, or the engine offers beyond it (callouts, verbs, recursion, \C),
// is refused here with a position in the text as it was handed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace jeq::interp::re {

// A refusal of the pattern: a parse error at a byte position of the handed
// text, or a compile error (missing group) without one.
struct PatternFault {
  enum class Kind : uint8_t { Parse, Compile };
  Kind kind = Kind::Parse;
  size_t position = 0;
  std::string detail;
};

struct Translation {
  std::string text;  // the engine's pattern
  uint32_t groups = 0;
  // Named groups in group-number order.
  std::vector<std::pair<std::string, uint32_t>> names;
  // (offset in `text`, offset in the handed text) at each item, ascending,
  // to carry an engine error's position back.
  std::vector<std::pair<size_t, size_t>> offsets;

  size_t handed_position(size_t engine_offset) const;
};

// The number the engine's deadline callout carries.
inline constexpr uint32_t kDeadlineCallout = 255;
// Deepest nesting of groups the grammar accepts.
inline constexpr uint32_t kNestLimit = 250;

// Translates the handed text (the flag prefix included). The engine's text
// starts with the deadline callout and holds the pattern in one
// non-capturing group.
Result<Translation, PatternFault> translate_pattern(std::string_view handed);

}  // namespace jeq::interp::re
