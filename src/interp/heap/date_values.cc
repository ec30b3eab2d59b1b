/*
 * Builds date and time values from signed input, returning a RunError for the first field out of
 * range and narrowing a field only after its check. DateTime::new_checked runs the clock checks,
 * then the date checks, and takes its zone reference last, so a refused field leaves no reference
 * to give back. Boxed datetimes draw their memory from a small per-thread stock of blocks, which
 * the box's deleter refills.
 */
#include "interp/heap/date_values.h"

#include <new>
#include <string>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/value/calendar.h"

namespace jeq::interp {
namespace {

using calendar::month_length;

// The blocks of datetimes that went, kept by the thread for the next ones.
// A kept block is charged to no run (the datetime that held it was credited
// when it went); at most 64 are kept, about 6 KB, and freed when the thread
// ends, after which nothing more is kept.
struct KeptDateTimes {
  static constexpr uint32_t kMax = 64;
  void* blocks[kMax];
  uint32_t count;
  // Set once the closer is registered. No block may be kept before that, or nothing would free it
  // when the thread ends.
  bool armed;
  // Set for good by the closer, so a datetime that dies later in thread exit goes straight to
  // operator delete and does not arm the stock again.
  bool closed;
};
// Has no destructor of its own, so the flags can still be read after the closer has run.
thread_local KeptDateTimes t_kept{};

struct KeptDateTimesCloser {
  ~KeptDateTimesCloser() {
    KeptDateTimes& k = t_kept;
    for (uint32_t i = 0; i < k.count; ++i) ::operator delete(k.blocks[i], sizeof(DateTime));
    k.count = 0;
    k.armed = false;
    k.closed = true;
  }
};

// The first call on a thread constructs the closer, which registers its destructor to run at
// thread exit; being out of line, it keeps that set-up away from the deleter's usual path.
[[gnu::noinline]] void arm_kept_date_times() {
  thread_local KeptDateTimesCloser closer;
  (void)&closer;
  t_kept.armed = true;
}

// Gives raw storage, the most recently kept block first. No live object is in it, so the caller
// must construct one with placement new.
void* date_time_block() {
  KeptDateTimes& k = t_kept;
  return k.count != 0 ? k.blocks[--k.count] : ::operator new(sizeof(DateTime));
}

RunError value_error(std::string message) { return exc_error(ExcType::ValueError, std::move(message)); }

bool outside(int32_t v, int32_t lo, int32_t hi) { return v < lo || v > hi; }

// "{what} must be in {lo}..{hi}, not {v}": kept out of line, so that the
// checks of fields in range (every constructor's) build no error.
[[gnu::cold, gnu::noinline]] RunError out_of_range(const char* what, int32_t v, int32_t lo, int32_t hi) {
  return value_error(std::string(what) + " must be in " + std::to_string(lo) + ".." + std::to_string(hi) + ", not " +
                     std::to_string(v));
}

// Reports the first bad field in the order hour, minute, second, microsecond. A second of 60 is
// refused, so leap seconds cannot be expressed.
std::optional<RunError> check_clock(int32_t hour, int32_t minute, int32_t second, int32_t microsecond) {
  if (outside(hour, 0, 23)) return out_of_range("hour", hour, 0, 23);
  if (outside(minute, 0, 59)) return out_of_range("minute", minute, 0, 59);
  if (outside(second, 0, 59)) return out_of_range("second", second, 0, 59);
  if (outside(microsecond, 0, 999999)) return out_of_range("microsecond", microsecond, 0, 999999);
  return std::nullopt;
}

}  // namespace

RunError days_in_month(int32_t day, int32_t month, int32_t year) {
  return value_error("day " + std::to_string(day) + " must be in range 1.." +
                     std::to_string(month_length(month, year)) + " for month " + std::to_string(month) + " in year " +
                     std::to_string(year));
}

Result<Date, RunError> Date::new_checked(int32_t year, int32_t month, int32_t day) {
  if (outside(year, 1, 9999)) return err(out_of_range("year", year, 1, 9999));
  if (outside(month, 1, 12)) return err(out_of_range("month", month, 1, 12));
  // Year and month are already in range here, so the month's length is meaningful: 29 February
  // 2023 fails against 28, while 2024 allows it.
  if (day < 1 || day > month_length(month, year)) return err(days_in_month(day, month, year));
  return Date{year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
}

Result<Time, RunError> Time::validate_fields(int32_t hour, int32_t minute, int32_t second, int32_t microsecond,
                                             int32_t fold) {
  if (auto e = check_clock(hour, minute, second, microsecond)) return err(std::move(*e));
  if (fold != 0 && fold != 1) return err(value_error("fold must be either 0 or 1, not " + std::to_string(fold)));
  // The zone is left empty; a caller that has one must set tzinfo itself.
  return Time{static_cast<uint8_t>(hour),
              static_cast<uint8_t>(minute),
              static_cast<uint8_t>(second),
              static_cast<uint32_t>(microsecond),
              fold == 1,
              std::nullopt};
}

Result<TimeZone, RunError> TimeZone::new_checked(int32_t offset_seconds, std::optional<std::string> name) {
  // Both bounds are exclusive: 86399 passes and 86400 is refused.
  if (offset_seconds <= -86400 || offset_seconds >= 86400) {
    return err(
        value_error("offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), not "
                    "datetime.timedelta(seconds=" +
                    std::to_string(offset_seconds) + ")"));
  }
  return TimeZone{offset_seconds, std::move(name)};
}

// The heap remembers one nameless UTC zone. The first call creates and registers it; later calls
// return the same object with one more reference for the caller.
Result<Value, RunError> TimeZone::utc(Heap& heap) {
  if (const std::optional<HeapId> id = heap.utc_timezone()) {
    heap.inc_ref(*id);
    return Value::ref(*id);
  }
  auto made = heap.new_object(TimeZone{0, std::nullopt});
  JEQ_TRY(made);
  heap.set_utc_timezone(made->as_ref());
  return *made;
}

Result<Value, RunError> TimeZone::new_value(Heap& heap, TimeZone zone) {
  // A zone at offset 0 that has a name gets its own object, since the shared one would lose the
  // name.
  if (zone.offset_seconds == 0 && !zone.name) return utc(heap);
  return heap.new_object(std::move(zone));
}

// Returns a reference the caller owns, either one more on the given tzinfo object or one on a zone
// made from the offset and name. Without a zone the result is none, even when tzinfo is given.
Result<std::optional<HeapId>, RunError> DateTime::tzinfo_id(Heap& heap, std::optional<TimeZone> zone,
                                                            std::optional<HeapId> tzinfo) {
  if (!zone) return std::optional<HeapId>();
  if (tzinfo) {
    heap.inc_ref(*tzinfo);
    return tzinfo;
  }
  auto made = TimeZone::new_value(heap, std::move(*zone));
  JEQ_TRY(made);
  return std::optional<HeapId>(made->as_ref());
}

Result<DateTime, RunError> DateTime::new_checked(Heap& heap, int32_t year, int32_t month, int32_t day, int32_t hour,
                                                 int32_t minute, int32_t second, int32_t microsecond,
                                                 std::optional<TimeZone> zone, std::optional<HeapId> tzinfo) {
  if (auto e = check_clock(hour, minute, second, microsecond)) return err(std::move(*e));
  auto date = Date::new_checked(year, month, day);
  JEQ_TRY(date);
  DateTime out;
  out.date = *date;
  // At most 23 * 3600 + 59 * 60 + 59 = 86399, the last second of the day.
  out.seconds = static_cast<uint32_t>(hour * 3600 + minute * 60 + second);
  out.nanoseconds = static_cast<uint32_t>(microsecond) * 1000;
  if (zone) {
    out.offset_seconds = zone->offset_seconds;
    // Copied rather than moved, because tzinfo_id below still needs the whole zone.
    out.zone_name = zone->name;
  }
  auto id = tzinfo_id(heap, std::move(zone), tzinfo);
  JEQ_TRY(id);
  out.tzinfo = *id;
  return out;
}

std::optional<TimeZone> time_tzinfo_zone(const Heap& heap, std::optional<HeapId> tzinfo) {
  if (!tzinfo) return std::nullopt;
  const TimeZone* z = heap.get(*tzinfo).get<TimeZone>();
  if (z == nullptr) fatal("a time's tzinfo reference always points at a timezone");
  return *z;
}

Result<TimeDelta, RunError> timedelta_from_micros(__int128 total) {
  constexpr __int128 kDay = 86400000000;
  // Floor division: a negative remainder borrows one day.
  __int128 days = total / kDay;
  __int128 rem = total % kDay;
  // For a total of -1, division gives 0 days and remainder -1, which becomes day -1 with remainder
  // 86399999999.
  if (rem < 0) {
    rem += kDay;
    --days;
  }
  // Checked before the narrowing below: within this range the seconds stay under about 8.64e13,
  // which fits in 64 bits.
  if (days < -999999999 || days > 999999999) {
    // The count may lie beyond 64 bits: write it digit by digit.
    std::string digits;
    // Negating cannot overflow, since days was already divided by kDay.
    unsigned __int128 mag = days < 0 ? static_cast<unsigned __int128>(-days) : static_cast<unsigned __int128>(days);
    do {
      digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
      mag /= 10;
    } while (mag != 0);
    if (days < 0) digits.insert(digits.begin(), '-');
    return err(exc_error(ExcType::OverflowError, "days=" + digits + "; must have magnitude <= 999999999"));
  }
  // Whole seconds rounded down, the rest as nanoseconds.
  __int128 seconds = total / 1000000;
  __int128 micros = total % 1000000;
  // For -1500000, truncation gives -1 second and -500000 micros; the borrow makes that -2 seconds
  // and 500000 micros, stored as 500000000 nanoseconds. The nanoseconds are thus never negative.
  if (micros < 0) {
    micros += 1000000;
    --seconds;
  }
  return TimeDelta{static_cast<int64_t>(seconds), static_cast<int32_t>(micros * 1000)};
}

DateTime* Box<DateTime>::make(DateTime&& payload) { return new (date_time_block()) DateTime(std::move(payload)); }

DateTime* Box<DateTime>::make(const DateTime& payload) { return new (date_time_block()) DateTime(payload); }

void Box<DateTime>::operator()(DateTime* p) const noexcept {
  // Must come before the block is kept: the next make constructs over it without destroying
  // anything.
  p->~DateTime();
  KeptDateTimes& k = t_kept;
  // Arming waits for the first datetime to die on this thread, so a thread that never frees one
  // registers no closer.
  if (!k.armed && !k.closed) arm_kept_date_times();
  // A full stock, or one already closed, falls through to a plain delete.
  if (k.armed && k.count < KeptDateTimes::kMax) {
    k.blocks[k.count++] = p;
    return;
  }
  ::operator delete(p, sizeof(DateTime));
}

}  // namespace jeq::interp
