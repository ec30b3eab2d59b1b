#include "interp/types/text/search.h"

#include <cstring>

#include "base/result.h"
#include "interp/ops/bytes_search.h"

namespace jeq::interp::text {

namespace {

// The first occurrence of a needle of two bytes or more, found by memchr to
// each occurrence of its first byte and a comparison there: in most texts
// that byte is rare, and memchr passes over the rest many bytes at a step.
// Where it is common, each miss costs a call and a comparison; once the
// misses have cost more than a few steps per byte passed, the two-way
// search takes the rest, so the search stays linear in the text.
std::optional<size_t> first_byte_skip(const TwoWaySearcher& searcher, std::string_view text) {
  const std::string_view needle = searcher.needle();
  const size_t last = text.size() - needle.size();  // the last place a match can start
  constexpr size_t kMissCost = 16;                  // a memchr call and a comparison that fails early
  size_t spent = 0;
  size_t pos = 0;
  while (pos <= last) {
    const void* hit = std::memchr(text.data() + pos, needle[0], last - pos + 1);
    if (hit == nullptr) return std::nullopt;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at + 1, needle.data() + 1, needle.size() - 1) == 0) return at;
    spent += kMissCost + needle.size();
    pos = at + 1;
    if (spent > 4 * pos + 256) {
      const std::optional<size_t> rest = searcher.find_in(text.substr(pos));
      if (!rest) return std::nullopt;
      return pos + *rest;
    }
  }
  return std::nullopt;
}

}  // namespace

FoundAt Finder::in(std::string_view text) const {
  const size_t n = searcher_.needle().size();
  if (n > text.size()) return std::optional<size_t>();
  if (!deadline_.checked() && n >= 2 && !reverse_) return first_byte_skip(searcher_, text);
  if (!deadline_.checked() || n == 0) return searcher_.find_in(text);
  const ResourceTracker& tracker = *deadline_.tracker();
  auto at = reverse_ ? bytes_find_last_prepared(searcher_, text, tracker)
                     : bytes_find_first_prepared(searcher_, text, tracker);
  if (!at.ok()) return err(at.error().into_run_error());
  return *at;
}

FoundAt find_first(std::string_view text, std::string_view needle, TextDeadline deadline) {
  if (needle.size() > text.size()) return std::optional<size_t>();
  return Finder(needle, TwoWaySearcher::Direction::Forward, deadline).in(text);
}

FoundAt find_last(std::string_view text, std::string_view needle, TextDeadline deadline) {
  if (needle.size() > text.size()) return std::optional<size_t>();
  return Finder(needle, TwoWaySearcher::Direction::Reverse, deadline).in(text);
}

Result<uint64_t, RunError> count_matches(std::string_view text, std::string_view needle, TextDeadline deadline) {
  if (needle.size() > text.size()) return uint64_t{0};
  const Finder forward(needle, TwoWaySearcher::Direction::Forward, deadline);
  uint64_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto at = forward.in(text.substr(pos));
    JEQ_TRY(at);
    if (!*at) break;
    ++count;
    pos += **at + needle.size();
  }
  return count;
}

}  // namespace jeq::interp::text
