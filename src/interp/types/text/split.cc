#include "interp/types/text/split.h"

#include <algorithm>
#include <cstring>

#include "base/result.h"
#include "interp/types/text/search.h"

namespace jeq::interp::text {

using Dir = TwoWaySearcher::Direction;

uint64_t byte_piece_count(std::string_view text, char c, int64_t maxsplit) {
  // Every byte equal to `c` cuts, up to maxsplit of them: they are counted
  // a word at a time, each byte of the word tested exactly (its low seven
  // bits carried into its top bit, which no carry leaves), and the flags
  // summed by one multiplication.
  constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t pattern = kOnes * static_cast<uint8_t>(c);
  // A bound stops the count once it is passed, so a short split of a long
  // text reads only its head.
  const uint64_t bound = maxsplit < 0 ? UINT64_MAX : static_cast<uint64_t>(maxsplit);
  uint64_t count = 0;
  size_t pos = 0;
  for (; pos + 8 <= text.size() && count <= bound; pos += 8) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + pos, sizeof w);
    const uint64_t x = w ^ pattern;
    const uint64_t equal = (~(((x & kLow) + kLow) | x) & ~kLow) >> 7;  // 1 in each byte equal to c
    count += (equal * kOnes) >> 56;
  }
  for (; pos < text.size() && count <= bound; ++pos) count += text[pos] == c ? 1 : 0;
  return std::min(count, bound) + 1;
}

Result<void, RunError> split_on(Heap& heap, std::string_view text, std::string_view sep, int64_t maxsplit,
                                TextDeadline deadline, Pieces& out) {
  if (sep.size() == 1 && !deadline.checked()) {
    // One byte and no deadline to meet: each cut is found by next_byte, and
    // a piece is stored in place while the pieces have room.
    size_t pos = 0;
    for (int64_t cuts = 0; pos < text.size() && (maxsplit < 0 || cuts < maxsplit); ++cuts) {
      const size_t at = next_byte_of(text, pos, sep[0]);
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
