/*
 * Builds the result in one left-to-right pass, copying the gap before each match, then the
 * replacement, and finally the tail.
 */
#include "interp/types/text/replace.h"

#include "base/result.h"
#include "interp/types/text/search.h"

namespace jeq::interp::text {

Result<void, RunError> replace_matches(std::string_view text, std::string_view old, std::string_view with,
                                       int64_t limit, TextDeadline deadline, std::string& out) {
  const Finder forward(old, TwoWaySearcher::Direction::Forward, deadline);
  size_t pos = 0;
  for (uint64_t made = 0; limit < 0 || made < static_cast<uint64_t>(limit); ++made) {
    auto at = forward.in(text.substr(pos));
    JEQ_TRY(at);
    if (!*at) break;
    JEQ_TRY(deadline.check_every_64(made));
    out.append(text.substr(pos, **at));
    out.append(with);
    // Stepping past `old` is what moves the loop forward, so an empty `old` would match at `pos`
    // forever.
    pos += **at + old.size();
  }
  out.append(text.substr(pos));
  return {};
}

}  // namespace jeq::interp::text
