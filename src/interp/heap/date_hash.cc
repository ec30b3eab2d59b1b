#include "interp/heap/date_hash.h"

#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t date_packed(const Date& d) {
  static constexpr unsigned kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const unsigned ordinal = kCum[(d.month - 1) % 12] + d.day + (d.month > 2 && is_leap(d.year) ? 1 : 0);
  // Calendar flags: leap-year bit and the weekday of January 1 (0-6).
  const int64_t jan1 = days_from_civil(d.year, 1, 1);
  const auto weekday = static_cast<unsigned>(((jan1 % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  const unsigned flags = (is_leap(d.year) ? 8u : 0u) | weekday;
  return (static_cast<uint32_t>(d.year) << 13) | (ordinal << 4) | flags;
}

std::optional<int32_t> tz_offset(const Heap& heap, std::optional<HeapId> tz) {
  if (!tz) return std::nullopt;
  const auto* z = heap.get(*tz).get<TimeZone>();
  if (z == nullptr) return std::nullopt;
  return z->offset_seconds;
}

}  // namespace

uint64_t date_hash_code(const Date& d) {
  SipHasher13 h;
  h.write_le32(date_packed(d));
  return hash_code_from_raw(h.finish());
}

uint64_t datetime_hash_code(const DateTime& dt, const Heap& heap) {
  std::optional<int32_t> offset = dt.offset_seconds;
  if (!offset) offset = tz_offset(heap, dt.tzinfo);
  const int64_t days = days_from_civil(dt.date.year, dt.date.month, dt.date.day);
  const int64_t secs = days * 86400 + dt.hour * 3600 + dt.minute * 60 + dt.second;
  SipHasher13 h;
  if (offset) {
    // Microseconds since the epoch in UTC; out of range gives the empty stream.
    __int128 micros = static_cast<__int128>(secs - *offset) * 1000000 + dt.microsecond;
    if (micros >= INT64_MIN && micros <= INT64_MAX) h.write_le64(static_cast<uint64_t>(static_cast<int64_t>(micros)));
  } else if (dt.date.year >= 1 && dt.date.year <= 9999) {
    h.write_le64(1);
    h.write_le64(static_cast<uint64_t>(secs * 1000000 + dt.microsecond));
  } else {
    h.write_le64(0);
  }
  return hash_code_from_raw(h.finish());
}

uint64_t time_hash_code(const Time& t, const Heap& heap) {
  const auto offset = tz_offset(heap, t.tzinfo);
  const int64_t micros = int64_t(t.hour) * 3600000000 + int64_t(t.minute) * 60000000 + int64_t(t.second) * 1000000 +
                         t.microsecond - int64_t(offset.value_or(0)) * 1000000;
  SipHasher13 h;
  h.write_u8(t.tzinfo ? 1 : 0);
  h.write_le64(static_cast<uint64_t>(micros));
  return hash_code_from_raw(h.finish());
}

uint64_t timedelta_hash_code(const TimeDelta& d) {
  const int64_t secs = d.days * 86400 + d.seconds;
  SipHasher13 h;
  h.write_le64(static_cast<uint64_t>(secs));
  h.write_le32(static_cast<uint32_t>(d.microseconds) * 1000u);
  return hash_code_from_raw(h.finish());
}

uint64_t timezone_hash_code(const TimeZone& z) {
  SipHasher13 h;
  h.write_le32(static_cast<uint32_t>(z.offset_seconds));
  return hash_code_from_raw(h.finish());
}

}  // namespace jeq::interp
