// One pass over values that are all one-character ASCII strs (what
// iterating an ASCII str gives): how often each character occurs and the
// order in which the characters first occur. Counting a text into an empty
// Counter stores each character once with its count instead of looking it
// up once per occurrence; the keys and counts are the same, in the same
// order, and no interpreted code could run in either way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "interp/heap/run_vec.h"
#include "interp/value/value.h"

namespace jeq::interp {

struct AsciiCharTally {
  std::array<int64_t, 128> counts{};
  std::array<uint8_t, 128> order{};  // the first `distinct` entries are the characters, as first seen
  size_t distinct = 0;
};

// The tally of `values`; none as soon as one is no interned one-character
// ASCII str (ids 0 to 127 are those strs).
inline std::optional<AsciiCharTally> tally_ascii_chars(const ValueVec& values) {
  AsciiCharTally t;
  for (const Value& v : values) {
    if (!v.is(ValueKind::InternString)) return std::nullopt;
    const StringId id = v.as_string_id();
    if (id >= 128) return std::nullopt;
    if (t.counts[id]++ == 0) t.order[t.distinct++] = static_cast<uint8_t>(id);
  }
  return t;
}

}  // namespace jeq::interp
