/*
 * Checks the checked constructors for dates, times, datetimes, zones and durations: which fields
 * pass, which error wins when several fields are wrong, and what stays on the heap afterwards.
 * Failures are mostly compared as whole text, by a helper that flattens a result into "ok" or the
 * exception kind and message. Datetimes are built against a Heap because an aware one holds a
 * counted reference to a zone object, and the tests give those references back by hand.
 */
#include "interp/heap/date_values.h"

#include <gtest/gtest.h>

#include <string>

namespace jeq::interp {
namespace {

// The exception kind and message of a failed constructor, or "ok".
template <class T>
std::string outcome(const Result<T, RunError>& r) {
  // A successful result carries no error, so this return must come before error() is read.
  if (r.ok()) return "ok";
  const SimpleException& e = r.error().raise().exc;
  return std::string(exc_type_name(e.exc_type)) + ": " + e.arg.value_or("");
}

// The day limit depends on both month and year, so those must be valid before the day is judged.
// The row 10000-13-40 has three bad fields and reports only the year; 2023-13-40 reports only the
// month.
TEST(DateValues, DatesCheckYearThenMonthThenDay) {
  struct Case {
    int32_t y, m, d;
    const char* expected;
  };
  // The February rows cover the leap rule: 2024 divides by 4 and has day 29, 1900 divides by 100
  // but not by 400 and stops at 28, and 2000 divides by 400 and stops at 29.
  const Case cases[] = {
      {2024, 2, 29, "ok"},
      {2023, 2, 29, "ValueError: day 29 must be in range 1..28 for month 2 in year 2023"},
      {2023, 4, 0, "ValueError: day 0 must be in range 1..30 for month 4 in year 2023"},
      {2000, 2, 30, "ValueError: day 30 must be in range 1..29 for month 2 in year 2000"},
      {1900, 2, 29, "ValueError: day 29 must be in range 1..28 for month 2 in year 1900"},
      {2023, 1, -1, "ValueError: day -1 must be in range 1..31 for month 1 in year 2023"},
      {0, 1, 1, "ValueError: year must be in 1..9999, not 0"},
      {10000, 13, 40, "ValueError: year must be in 1..9999, not 10000"},
      {2023, 13, 40, "ValueError: month must be in 1..12, not 13"},
      {2023, -1, 1, "ValueError: month must be in 1..12, not -1"},
      {9999, 12, 31, "ok"},
  };
  for (const Case& c : cases) {
    auto r = HeapDate::new_checked(c.y, c.m, c.d);
    EXPECT_EQ(outcome(r), c.expected) << c.y << "-" << c.m << "-" << c.d;
    if (r.ok()) {
      EXPECT_EQ(r->year, c.y);
      EXPECT_EQ(r->month, c.m);
      EXPECT_EQ(r->day, c.d);
    }
  }
}

// Only the row with hour 24 and minute 60 has two bad fields, and it must report the hour. The
// others put a single field just outside its limit, while the first row sits on the upper limit of
// every field.
TEST(DateValues, TimesCheckEachFieldInOrder) {
  struct Case {
    int32_t h, mi, s, us, fold;
    const char* expected;
  };
  const Case cases[] = {
      {23, 59, 59, 999999, 1, "ok"},
      {-1, 0, 0, 0, 0, "ValueError: hour must be in 0..23, not -1"},
      {24, 60, 0, 0, 0, "ValueError: hour must be in 0..23, not 24"},
      {0, 60, 0, 0, 0, "ValueError: minute must be in 0..59, not 60"},
      {0, 0, 60, 0, 0, "ValueError: second must be in 0..59, not 60"},
      {0, 0, 0, 1000000, 0, "ValueError: microsecond must be in 0..999999, not 1000000"},
      {0, 0, 0, 0, 2, "ValueError: fold must be either 0 or 1, not 2"},
  };
  for (const Case& c : cases) {
    auto r = HeapTime::validate_fields(c.h, c.mi, c.s, c.us, c.fold);
    EXPECT_EQ(outcome(r), c.expected) << c.h;
    if (r.ok()) {
      EXPECT_TRUE(r->fold);
    }
  }
}

// February 30 at hour 25 is wrong twice and must report the hour. With the hour corrected to 1,
// the same date gets its day error.
TEST(DateValues, DateTimesCheckTheClockBeforeTheDate) {
  Heap heap;
  EXPECT_EQ(outcome(HeapDateTime::new_checked(heap, 2023, 2, 30, 25, 0, 0, 0, std::nullopt, std::nullopt)),
            "ValueError: hour must be in 0..23, not 25");
  EXPECT_EQ(outcome(HeapDateTime::new_checked(heap, 2023, 2, 30, 1, 0, 0, 0, std::nullopt, std::nullopt)),
            "ValueError: day 30 must be in range 1..28 for month 2 in year 2023");
  auto naive = HeapDateTime::new_checked(heap, 2024, 2, 29, 1, 2, 3, 4, std::nullopt, std::nullopt);
  ASSERT_TRUE(naive.ok());
  EXPECT_FALSE(naive->offset_seconds);
  EXPECT_FALSE(naive->tzinfo);
}

TEST(DateValues, FailedConstructorsPlaceNothing) {
  Heap heap;
  // Counts live objects by walking the ids from 1 up to next_id(), so an object that was placed
  // and freed again does not count.
  auto live = [&heap] {
    size_t n = 0;
    for (uint64_t id = 1; id < heap.next_id(); ++id) n += heap.is_live(id) ? 1 : 0;
    return n;
  };
  const size_t before = live();
  // An aware value would make its zone object last: a bad field stops it first.
  EXPECT_FALSE(HeapDateTime::new_checked(heap, 2024, 2, 30, 1, 0, 0, 0, TimeZone{3600, "X"}, std::nullopt).ok());
  // Offset 0 without a name would use the shared UTC zone rather than a zone of its own; minute 60
  // must stop that route too.
  EXPECT_FALSE(HeapDateTime::new_checked(heap, 2024, 2, 28, 1, 60, 0, 0, TimeZone{0, std::nullopt}, std::nullopt).ok());
  EXPECT_FALSE(TimeZone::new_checked(86400, "X").ok());
  EXPECT_EQ(live(), before);
  auto named = HeapDateTime::new_checked(heap, 2024, 2, 28, 1, 0, 0, 0, TimeZone{3600, "X"}, std::nullopt);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->zone_name, std::optional<std::string>("X"));
  // One o'clock is 3600 seconds into the day, so the time is stored as given. Shifted to UTC by
  // the offset of 3600 it would be 0.
  EXPECT_EQ(named->seconds, 3600u);
  EXPECT_EQ(live(), before + 1);  // the zone object
  // The datetime is a plain local value here, so nothing else gives back its zone reference.
  heap.dec_ref(*named->tzinfo);
}

TEST(DateValues, AwareDateTimesShareUtcAndKeepTheirZone) {
  Heap heap;
  auto utc = HeapTimeZone::utc(heap);
  ASSERT_TRUE(utc.ok());
  const HeapId utc_id = utc->as_ref();
  // Offset 0 without a name is timezone.utc itself; a named zero is not.
  auto a = HeapDateTime::new_checked(heap, 2024, 1, 1, 0, 0, 0, 0, TimeZone{0, std::nullopt}, std::nullopt);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->tzinfo, utc_id);
  auto z = HeapDateTime::new_checked(heap, 2024, 1, 1, 0, 0, 0, 0, TimeZone{0, "Z"}, std::nullopt);
  ASSERT_TRUE(z.ok());
  ASSERT_TRUE(z->tzinfo);
  EXPECT_NE(*z->tzinfo, utc_id);
  EXPECT_EQ(*time_tzinfo_zone(heap, z->tzinfo)->name, "Z");
  // A given zone object is kept with one more reference.
  auto kept = HeapDateTime::new_checked(heap, 2024, 1, 1, 0, 0, 0, 0, TimeZone{0, "Z"}, z->tzinfo);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->tzinfo, z->tzinfo);
  // One reference belongs to z and one to kept. The UTC zone also has two, one from the utc() call
  // and one from a, so the heap's own record of it is not counted.
  EXPECT_EQ(heap.refcount(*z->tzinfo), 2u);
  EXPECT_EQ(heap.refcount(utc_id), 2u);
  EXPECT_FALSE(time_tzinfo_zone(heap, std::nullopt));
  heap.dec_ref(*z->tzinfo);
  heap.dec_ref(*kept->tzinfo);
  heap.dec_ref(utc_id);
  heap.dec_ref(*a->tzinfo);
  // Once its last reference is gone, the heap must forget the shared UTC zone instead of keeping a
  // stale id.
  EXPECT_FALSE(heap.utc_timezone());
}

TEST(DateValues, ZonesLieStrictlyWithinADay) {
  EXPECT_EQ(outcome(HeapTimeZone::new_checked(86399, std::nullopt)), "ok");
  EXPECT_EQ(outcome(HeapTimeZone::new_checked(-86399, "x")), "ok");
  EXPECT_EQ(outcome(HeapTimeZone::new_checked(86400, std::nullopt)),
            "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and "
            "timedelta(hours=24), not datetime.timedelta(seconds=86400)");
  EXPECT_EQ(outcome(HeapTimeZone::new_checked(-86400, std::nullopt)),
            "ValueError: offset must be a timedelta strictly between -timedelta(hours=24) and "
            "timedelta(hours=24), not datetime.timedelta(seconds=-86400)");
}

TEST(DateValues, DurationsNormaliseAndStopAtTheDayRange) {
  // The type matters: 999999999 days are about 8.6e19 microseconds, beyond a signed 64-bit
  // integer, so the products below need 128 bits.
  constexpr __int128 kDay = 86400000000;
  struct Case {
    __int128 micros;
    int64_t seconds;
    int32_t nanoseconds;
  };
  // Seconds round down and nanoseconds stay non-negative. For -1500000 microseconds that gives -2
  // seconds plus 500000000 nanoseconds, which is -1.5 seconds.
  const Case cases[] = {
      {0, 0, 0},
      {-1, -1, 999999000},
      {kDay - 1, 86399, 999999000},
      {kDay + 1, 86400, 1000},
      {-kDay, -86400, 0},
      {-1500000, -2, 500000000},
      {999999999 * kDay + kDay - 1, 86399999999999, 999999000},
      {-999999999 * kDay, -86399999913600, 0},
  };
  for (const Case& c : cases) {
    auto r = timedelta_from_micros(c.micros);
    ASSERT_TRUE(r.ok()) << static_cast<int64_t>(c.micros);
    EXPECT_EQ(r->seconds, c.seconds);
    EXPECT_EQ(r->nanoseconds, c.nanoseconds);
  }
  EXPECT_EQ(outcome(timedelta_from_micros(1000000000 * kDay)),
            "OverflowError: days=1000000000; must have magnitude <= 999999999");
  // The lowest accepted value is exactly -999999999 days. One microsecond less rounds down to day
  // -1000000000, while the upper end still accepts a further day less one microsecond.
  EXPECT_EQ(outcome(timedelta_from_micros(-999999999 * kDay - 1)),
            "OverflowError: days=-1000000000; must have magnitude <= 999999999");
  // Far past 64 bits the day count is still written exactly.
  EXPECT_EQ(outcome(timedelta_from_micros(static_cast<__int128>(1) << 100)),
            "OverflowError: days=14671881947085988443; must have magnitude <= 999999999");
}

}  // namespace
}  // namespace jeq::interp
