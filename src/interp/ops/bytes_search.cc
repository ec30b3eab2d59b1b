#include "interp/ops/bytes_search.h"

#include "base/windowed_search.h"

namespace jeq::interp {
namespace {

// The check made before each window; a tracker without a time limit reads
// no clock.
auto deadline(const ResourceTracker& tracker) {
  return [&tracker]() { return tracker.check_time(); };
}

using Dir = TwoWaySearcher::Direction;

}  // namespace

FoundAt bytes_find_first_prepared(const TwoWaySearcher& forward, std::string_view haystack,
                                  const ResourceTracker& tracker) {
  return windowed_find_first<ResourceError>(haystack, forward, deadline(tracker));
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
  return windowed_count<ResourceError>(haystack, TwoWaySearcher(needle, Dir::Forward), deadline(tracker));
}

}  // namespace jeq::interp
