// The checked constructors of the date and time kinds, shared by the type
// constructors, date arithmetic and the exchange with the host. Each range
// check compares as the caller's signed input, so a negative field fails the
// same test as a too large one and is shown with its sign. Used on the run's
// own thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// The ValueError for a day outside its month: "day {} must be in range
// 1..{} for month {} in year {}", with the month's length (31 for a month
// outside 1..12).
RunError days_in_month(int32_t day, int32_t month, int32_t year);

// The zone a time's tzinfo refers to (offset and a copy of its name); none
// without one.
std::optional<TimeZone> time_tzinfo_zone(const Heap& heap, std::optional<HeapId> tzinfo);

// A duration of a total microsecond count, normalised; OverflowError
// "days={}; must have magnitude <= 999999999" past the day range.
Result<TimeDelta, RunError> timedelta_from_micros(__int128 total);

}  // namespace jeq::interp
