// A match's subject and its span in characters.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "interp/heap/heap.h"
#include "interp/value/interns.h"

namespace jeq::interp {

// The text of a match's str subject (fatal for any other subject), and the
// match's span in characters, computed from its byte offsets on first use.
std::string_view re_match_subject(Heap& heap, const Interns& interns, const ReMatch& m);
std::pair<int64_t, int64_t> re_match_span(Heap& heap, const Interns& interns, ReMatch& m);

}  // namespace jeq::interp
