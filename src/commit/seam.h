// Test seams: named points inside the engine where a test may act on the
// host at the worst moment (rewrite a file between two stamps, create a name
// right after it was found absent). Unset, reaching a point is one load.
#pragma once

#include <cstdint>
#include <string_view>

namespace jeq::commit::seam {

// `count` is the number of bytes read so far at "capture-read", else null; a
// test may change it to fake a short or long read.
using Hook = void (*)(void* context, std::string_view point, uint64_t* count);

void set(Hook hook, void* context);
void clear();
void reach(std::string_view point, uint64_t* count = nullptr);

}  // namespace jeq::commit::seam
