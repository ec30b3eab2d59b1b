// The date and time kinds crossing the boundary with the host.
#pragma once

#include "base/result.h"
#include "interp/types/kind_rows.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/exchange.h"

namespace jeq::interp::types {

// Fills the rows by which dates, datetimes, times, timedeltas and timezones
// leave for the host.
void date_exchange_rows(KindRows& rows);

// A date, datetime, time, timedelta or timezone node from the host as a new
// value; a node the kind refuses is refused with the kind's name.
Result<Value, IntoValueError> date_from_host(Heap& heap, const TeskObject& t);

}  // namespace jeq::interp::types
