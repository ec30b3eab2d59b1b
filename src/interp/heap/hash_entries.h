// Taking one entry out of the dense entries of a dict or set: every later
// entry moves down one place, keeping the order.
#pragma once

#include <cstddef>

#include "base/fatal.h"
#include "interp/heap/run_vec.h"

namespace jeq::interp {

// Copies `bytes` from `src` down to `dst` (dst < src, the two may overlap),
// front to back. A removal from a set of a thousand moves some ten
// kilobytes by a distance of one entry; the library's move takes its
// string-instruction path there, which runs slower on overlaps that close
// and costs a count per byte under an instruction counter.
void move_bytes_down(void* dst, const void* src, size_t bytes);

// Removes the entry at `position`, the later ones moving down one place.
template <class Entry>
void erase_entry(RunVec<Entry>& entries, size_t position) {
  const size_t n = entries.size();
  if (position >= n) [[unlikely]]
    fatal("entry removed past the end of its storage");
  // The last entry leaves nothing to move, and the move is an indirect
  // call even for no bytes.
  if (position + 1 != n) {
    Entry* at = entries.data() + position;
    move_bytes_down(at, at + 1, (n - position - 1) * sizeof(Entry));
  }
  entries.pop_back();
}

}  // namespace jeq::interp
