// Substring searches over long byte strings in bounded windows, so that a
// caller can check a deadline before each window instead of once per search
// (or never). A window starts every max(65536, n) bytes for a needle of n
// bytes and covers n - 1 bytes more, so consecutive windows overlap by
// n - 1 bytes and every occurrence lies wholly inside one of them; a window
// shorter than the needle is skipped. `check` is called before each window
// and its failure ends the search; a needle longer than the haystack is not
// found without a call. Pure functions over borrowed bytes, safe from any
// thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/search.h"

namespace jeq {

inline constexpr size_t kSearchWindowBytes = 65536;

inline size_t search_window_step(size_t needle_size) { return std::max(kSearchWindowBytes, needle_size); }

// The first occurrence of the forward searcher's (non-empty) needle in
// `haystack`. `check` is a callable returning Result<void, E>. The searcher
// is a TwoWaySearcher or any type with its needle() and forward find_in().
template <class E, class Searcher, class Check>
Result<std::optional<size_t>, E> windowed_find_first(std::string_view haystack, const Searcher& forward,
                                                     Check&& check) {
  const size_t n = forward.needle().size();
  const size_t h = haystack.size();
  if (n > h) return std::optional<size_t>();
  const size_t step = search_window_step(n);
  for (size_t p = 0; p < h; p += step) {
    JEQ_TRY(check());
    const size_t span = std::min(h - p, step + n - 1);
    if (span < n) continue;
    if (auto at = forward.find_in(haystack.substr(p, span))) return std::optional<size_t>(p + *at);
  }
  return std::optional<size_t>();
}

// The last occurrence of the reverse searcher's (non-empty) needle.
template <class E, class Check>
Result<std::optional<size_t>, E> windowed_find_last(std::string_view haystack, const TwoWaySearcher& reverse,
                                                    Check&& check) {
  const size_t n = reverse.needle().size();
  const size_t h = haystack.size();
  if (n > h) return std::optional<size_t>();
  const size_t step = search_window_step(n);
  const size_t span = step + n - 1;
  for (size_t e = h;; e -= step) {
    JEQ_TRY(check());
    const size_t start = e > span ? e - span : 0;
    if (e - start >= n) {
      if (auto at = reverse.find_in(haystack.substr(start, e - start))) return std::optional<size_t>(start + *at);
    }
    if (e <= step) return std::optional<size_t>();
  }
}

// The number of non-overlapping occurrences, taken left to right: a
// window's are counted after its one check, each search in it resuming
// after the last occurrence found. Every occurrence starting in a window's
// first `step` bytes lies wholly inside it, so each is found once, in order.
template <class E, class Searcher, class Check>
Result<size_t, E> windowed_count(std::string_view haystack, const Searcher& forward, Check&& check) {
  const size_t n = forward.needle().size();
  const size_t h = haystack.size();
  if (n > h) return size_t{0};
  const size_t step = search_window_step(n);
  size_t count = 0;
  size_t next = 0;  // where the next occurrence may start
  for (size_t p = 0; p < h; p += step) {
    JEQ_TRY(check());
    const size_t end = p + std::min(h - p, step + n - 1);
    for (size_t from = std::max(p, next); from + n <= end;) {
      const std::optional<size_t> at = forward.find_in(haystack.substr(from, end - from));
      if (!at) break;
      ++count;
      next = from + *at + n;
      from = next;
    }
  }
  return count;
}

}  // namespace jeq
