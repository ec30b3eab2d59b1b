/*
 * Routes each search by deadline and needle length: unchecked searches run straight over the text,
 * checked ones go through functions that take the resource tracker, whose errors become RunError.
 * The one-shot finds and the unchecked count build a Finder and share its routing, while a checked
 * count bypasses it.
 */
#include "interp/types/text/search.h"

#include "base/result.h"
#include "interp/ops/bytes_search.h"

namespace jeq::interp::text {

FoundAt Finder::in(std::string_view text) const {
  const size_t n = searcher_.needle().size();
  if (n > text.size()) return std::optional<size_t>();
  if (!deadline_.checked() && n >= 2 && !reverse_) return find_first_by_first_byte(searcher_, text);
  // An empty needle comes here even under a deadline, so the tracked searches below get at least
  // one byte.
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
  if (deadline.checked()) {
    // One check per window, not one per occurrence.
    auto n = bytes_count_occurrences(text, needle, *deadline.tracker());
    if (!n.ok()) return err(n.error().into_run_error());
    return uint64_t{*n};
  }
  const Finder forward(needle, TwoWaySearcher::Direction::Forward, deadline);
  uint64_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto at = forward.in(text.substr(pos));
    JEQ_TRY(at);
    if (!*at) break;
    ++count;
    // Resuming past the whole match keeps occurrences apart: "aa" in "aaa" counts 1, since the
    // remaining "a" is shorter than the needle.
    pos += **at + needle.size();
  }
  return count;
}

}  // namespace jeq::interp::text
