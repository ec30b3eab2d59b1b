/*
 * Runs needle searches over bytes window by window, asking the tracker for the time before a
 * window and handing its ResourceError back as the result. First-occurrence searches and counts
 * wrap a forward searcher so that each window is scanned by first byte; last-occurrence searches
 * use a reverse searcher directly. The one-shot functions build a searcher and pass it on, after
 * answering a needle longer than the haystack.
 */
#include "interp/ops/bytes_search.h"

#include <cstring>

#include "base/windowed_search.h"

namespace jeq::interp {
namespace {

// The check made before each window; a tracker without a time limit reads
// no clock.
auto deadline(const ResourceTracker& tracker) {
  // The tracker is captured by reference, so the callable must be used up within the search call
  // it is passed to.
  return [&tracker]() { return tracker.check_time(); };
}

using Dir = TwoWaySearcher::Direction;

// A forward searcher whose windows are searched from the needle's first
// byte on (find_first_by_first_byte).
struct FirstByteSearcher {
  const TwoWaySearcher& forward;
  std::string_view needle() const { return forward.needle(); }
  std::optional<size_t> find_in(std::string_view window) const { return find_first_by_first_byte(forward, window); }
};

}  // namespace

std::optional<size_t> find_first_by_first_byte(const TwoWaySearcher& forward, std::string_view text) {
  const std::string_view needle = forward.needle();
  // A needle longer than the text would make the subtraction below wrap around.
  if (needle.size() < 2 || needle.size() > text.size()) return forward.find_in(text);
  const size_t last = text.size() - needle.size();  // the last place a match can start
  constexpr size_t kMissCost = 16;                  // a memchr call and a comparison that fails early
  size_t spent = 0;
  size_t pos = 0;
  while (pos <= last) {
    // Only starts that leave room for the whole needle are scanned, which keeps the memcmp inside
    // the text: 10 bytes and a needle of 3 give last = 7, so 8 bytes are scanned from 0.
    const void* hit = std::memchr(text.data() + pos, needle[0], last - pos + 1);
    if (hit == nullptr) return std::nullopt;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (std::memcmp(text.data() + at + 1, needle.data() + 1, needle.size() - 1) == 0) return at;
    spent += kMissCost + needle.size();
    pos = at + 1;
    // With a 4-byte needle a miss costs 20; if every byte is a miss, the 17th gives 340 against 4
    // * 17 + 256 = 324 and the two-way search takes over.
    if (spent > 4 * pos + 256) {
      // Every start before pos is already ruled out, and the offset found is relative to pos,
      // hence the sum below.
      const std::optional<size_t> rest = forward.find_in(text.substr(pos));
      if (!rest) return std::nullopt;
      return pos + *rest;
    }
  }
  return std::nullopt;
}

FoundAt bytes_find_first_prepared(const TwoWaySearcher& forward, std::string_view haystack,
                                  const ResourceTracker& tracker) {
  return windowed_find_first<ResourceError>(haystack, FirstByteSearcher{forward}, deadline(tracker));
}

FoundAt bytes_find_all(std::string_view haystack, std::string_view needle, const ResourceTracker& tracker) {
  if (needle.size() > haystack.size()) return std::optional<size_t>();
  return bytes_find_first_prepared(TwoWaySearcher(needle, Dir::Forward), haystack, tracker);
}

FoundAt bytes_find_last_prepared(const TwoWaySearcher& reverse, std::string_view haystack,
                                 const ResourceTracker& tracker) {
  return windowed_find_last<ResourceError>(haystack, reverse, deadline(tracker));
}

FoundAt bytes_find_last(std::string_view haystack, std::string_view needle, const ResourceTracker& tracker) {
  if (needle.size() > haystack.size()) return std::optional<size_t>();
  return bytes_find_last_prepared(TwoWaySearcher(needle, Dir::Reverse), haystack, tracker);
}

Result<size_t, ResourceError> bytes_count_occurrences(std::string_view haystack, std::string_view needle,
                                                      const ResourceTracker& tracker) {
  if (needle.size() > haystack.size()) return size_t{0};
  const TwoWaySearcher forward(needle, Dir::Forward);
  return windowed_count<ResourceError>(haystack, FirstByteSearcher{forward}, deadline(tracker));
}

}  // namespace jeq::interp
