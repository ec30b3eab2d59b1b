#include "interp/types/text/split.h"

#include <algorithm>
#include <cstring>

#include "base/result.h"
#include "interp/types/text/search.h"

namespace jeq::interp::text {

using Dir = TwoWaySearcher::Direction;

namespace {

// The first `c` at or after `pos`, or npos. The first two words after
// `pos` are read in place, the bytes equal to `c` flagged in each (the
// lowest flag is exact); most pieces a split cuts end there, and the call
// to memchr that takes over past them costs more than a short piece's
// reading.
size_t next_byte(std::string_view text, size_t pos, char c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t pattern = kOnes * static_cast<uint8_t>(c);
  for (int word = 0; word < 2 && pos + 8 <= text.size(); ++word, pos += 8) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + pos, sizeof w);
    const uint64_t x = w ^ pattern;
    if (const uint64_t equal = (x - kOnes) & ~x & 0x8080808080808080ull; equal != 0) {
      return pos + static_cast<size_t>(__builtin_ctzll(equal)) / 8;
    }
  }
  if (pos >= text.size()) return std::string_view::npos;
  const void* hit = std::memchr(text.data() + pos, c, text.size() - pos);
  return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const char*>(hit) - text.data());
}

}  // namespace

Result<void, RunError> split_on(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                TextDeadline deadline, Pieces& out) {
  if (sep.size() == 1 && !deadline.checked()) {
    // One byte and no deadline to meet: each cut is found by next_byte, and
    // a piece is stored in place while the pieces have room.
    size_t pos = 0;
    for (int64_t cuts = 0; pos < text.size() && (maxsplit < 0 || cuts < maxsplit); ++cuts) {
      const size_t at = next_byte(text, pos, sep[0]);
      if (at == std::string_view::npos) break;
      if (out.size() < out.capacity()) {
        out.push_back_unchecked(text.substr(pos, at - pos));
      } else {
        JEQ_TRY(add_piece(heap, out, text.substr(pos, at - pos)));
      }
      pos = at + 1;
    }
    return add_piece(heap, out, text.substr(pos));
  }
  const Finder forward(sep, Dir::Forward, deadline);
  size_t pos = 0;
  for (int64_t cuts = 0; maxsplit < 0 || cuts < maxsplit; ++cuts) {
    auto at = forward.in(text.substr(pos));
    JEQ_TRY(at);
    if (!*at) break;
    JEQ_TRY(add_piece(heap, out, text.substr(pos, **at)));
    pos += **at + sep.size();
  }
  return add_piece(heap, out, text.substr(pos));
}

Result<void, RunError> rsplit_on(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                 TextDeadline deadline, Pieces& out) {
  const Finder reverse(sep, Dir::Reverse, deadline);
  size_t end = text.size();
  for (int64_t cuts = 0; maxsplit < 0 || cuts < maxsplit; ++cuts) {
    auto at = reverse.in(text.substr(0, end));
    JEQ_TRY(at);
    if (!*at) break;
    const size_t after = **at + sep.size();
    JEQ_TRY(add_piece(heap, out, text.substr(after, end - after)));
    end = **at;
  }
  JEQ_TRY(add_piece(heap, out, text.substr(0, end)));
  std::reverse(out.begin(), out.end());
  return {};
}

Result<void, RunError> partition_parts(std::string_view text, std::string_view sep, bool right, TextDeadline deadline,
                                       std::string_view (&parts)[3]) {
  auto at = right ? find_last(text, sep, deadline) : find_first(text, sep, deadline);
  JEQ_TRY(at);
  if (*at) {
    parts[0] = text.substr(0, **at);
    parts[1] = sep;
    parts[2] = text.substr(**at + sep.size());
  } else {
    parts[right ? 2 : 0] = text;
  }
  return {};
}

}  // namespace jeq::interp::text
