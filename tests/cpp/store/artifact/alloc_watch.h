// The allocation watch of the test binary that replaces the global allocator.
#pragma once

#include <cstddef>

namespace jeq::store::testing {
void reset_allocation_watch();
size_t largest_allocation();  // the largest single allocation since the reset
}  // namespace jeq::store::testing
