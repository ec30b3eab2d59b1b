// The windowed searches of bytes values: the run's deadline is checked
// before each window (no clock is read without a time limit), so a search
// of a huge haystack ends with the run's time limit. Needles are non-empty:
// callers answer the empty needle themselves.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/search.h"
#include "interp/heap/resource.h"

namespace jeq::interp {

using FoundAt = Result<std::optional<size_t>, ResourceError>;

// The first occurrence of the forward searcher's needle in `text`, found
// by memchr to each occurrence of the needle's first byte and a comparison
// there, for needles of two bytes or more (shorter ones: its find_in). In
// most texts that byte is rare, and memchr passes over the rest many bytes
// at a step; where it is common, the two-way search takes over once the
// misses have cost more than a few steps per byte passed, so the search
// stays linear. A plain search over the whole text: no deadline check.
std::optional<size_t> find_first_by_first_byte(const TwoWaySearcher& forward, std::string_view text);

// The first occurrence of `needle` in `haystack`.
FoundAt bytes_find_all(std::string_view haystack, std::string_view needle, const ResourceTracker& tracker);
// The last occurrence, with a searcher prepared here.
FoundAt bytes_find_last(std::string_view haystack, std::string_view needle, const ResourceTracker& tracker);
// The last occurrence of the needle of a reverse searcher prepared by the
// caller, for callers that search one needle repeatedly.
FoundAt bytes_find_last_prepared(const TwoWaySearcher& reverse, std::string_view haystack,
                                 const ResourceTracker& tracker);
// The first occurrence with a forward searcher prepared by the caller; each
// window is searched as find_first_by_first_byte searches.
FoundAt bytes_find_first_prepared(const TwoWaySearcher& forward, std::string_view haystack,
                                  const ResourceTracker& tracker);
// The number of non-overlapping occurrences.
Result<size_t, ResourceError> bytes_count_occurrences(std::string_view haystack, std::string_view needle,
                                                      const ResourceTracker& tracker);

}  // namespace jeq::interp
