/*
 * Feeds the fields of each date or time value into a fresh SipHasher13, in a fixed order and
 * width, then maps the result through hash_code_from_raw. Aware values are shifted by their zone
 * offset first, so two that name the same instant feed the same bytes. No state is kept between
 * calls.
 */
#include "interp/heap/date_hash.h"

#include "interp/value/calendar.h"
#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

// The packed date: year from bit 13, day of the year in bits 4-12, and the
// year's flags: 8 for a common year, and the weekday of 1 January (Monday
// 0) as ((weekday + 5) % 7) + 1.
uint32_t date_packed(const Date& d) {
  const calendar::CivilDate c{d.year, d.month, d.day};
  const int32_t jan1 = calendar::weekday(calendar::CivilDate{d.year, 1, 1});
  // For 2024, a leap year starting on a Monday, this is 0 | ((0 + 5) % 7 + 1) = 6. The weekday
  // part stays within 1 to 7, so it never touches the 8.
  const auto flags = static_cast<uint32_t>((calendar::is_leap(d.year) ? 0 : 8) | ((jan1 + 5) % 7 + 1));
  return (static_cast<uint32_t>(d.year) << 13) | (static_cast<uint32_t>(calendar::day_of_year(c)) << 4) | flags;
}

std::optional<int32_t> tz_offset(const Heap& heap, std::optional<HeapId> tz) {
  if (!tz) return std::nullopt;
  const auto* z = heap.get(*tz).get<TimeZone>();
  if (z == nullptr) return std::nullopt;
  return z->offset_seconds;
}

}  // namespace

calendar::WallTime wall_time(const DateTime& dt) {
  return calendar::WallTime{calendar::day_number(dt.date.year, dt.date.month, dt.date.day), dt.seconds, dt.nanoseconds};
}

uint64_t date_hash_code(const Date& d) {
  SipHasher13 h;
  h.write_le32(date_packed(d));
  return hash_code_from_raw(h.finish());
}

uint64_t datetime_hash_code(const DateTime& dt) {
  const calendar::WallTime w = wall_time(dt);
  SipHasher13 h;
  if (dt.offset_seconds) {
    // The instant; a shifted date outside years 1 to 9999 gives the empty stream.
    if (auto micros = calendar::datetime_epoch_micros(w, *dt.offset_seconds)) {
      h.write_le64(static_cast<uint64_t>(*micros));
    }
  } else if (dt.date.year >= 1 && dt.date.year <= 9999) {
    // The leading 1 makes a naive stream two words long, which keeps it apart from an aware one
    // with the same microseconds.
    h.write_le64(1);
    h.write_le64(static_cast<uint64_t>(static_cast<int64_t>(calendar::wall_micros(w))));
  } else {
    h.write_le64(0);
  }
  return hash_code_from_raw(h.finish());
}

uint64_t time_hash_code(const Time& t, const Heap& heap) {
  const auto offset = tz_offset(heap, t.tzinfo);
  // Not wrapped into one day: 01:00 at +02:00 gives 3600000000 - 7200000000 = -3600000000.
  const int64_t micros = int64_t(t.hour) * 3600000000 + int64_t(t.minute) * 60000000 + int64_t(t.second) * 1000000 +
                         t.microsecond - int64_t(offset.value_or(0)) * 1000000;
  SipHasher13 h;
  // Keeps a naive 12:00 apart from 12:00 at offset 0, whose microseconds are equal.
  h.write_u8(t.tzinfo ? 1 : 0);
  h.write_le64(static_cast<uint64_t>(micros));
  return hash_code_from_raw(h.finish());
}

uint64_t timedelta_hash_code(const TimeDelta& d) {
  SipHasher13 h;
  h.write_le64(static_cast<uint64_t>(d.seconds));
  h.write_le32(static_cast<uint32_t>(d.nanoseconds));
  return hash_code_from_raw(h.finish());
}

uint64_t timezone_hash_code(const TimeZone& z) {
  SipHasher13 h;
  // The name is left out, so zones that differ only in name share a code.
  h.write_le32(static_cast<uint32_t>(z.offset_seconds));
  return hash_code_from_raw(h.finish());
}

}  // namespace jeq::interp
