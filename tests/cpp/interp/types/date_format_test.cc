// The calendar, the strftime formatter and the parsers, called directly.
#include <gtest/gtest.h>

#include <string>

#include "interp/types/dates/parse.h"
#include "interp/types/dates/strftime.h"
#include "interp/value/calendar.h"

namespace jeq::interp {
namespace {

TEST(Calendar, DayNumbersRoundTripAndKnowTheirWeekdays) {
  struct Case {
    int32_t y, m, d, number, weekday, yday;
  };
  const Case cases[] = {
      {1, 1, 1, 0, 0, 1},
      {1970, 1, 1, 719162, 3, 1},
      {2000, 2, 29, 730178, 1, 60},
      {2024, 12, 31, 739250, 1, 366},
      {9999, 12, 31, 3652058, 4, 365},
      {1900, 3, 1, 693654, 3, 60},
      {0, 12, 31, -1, 6, 366},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calendar::day_number(c.y, c.m, c.d), c.number) << c.y << "-" << c.m << "-" << c.d;
    const calendar::CivilDate back = calendar::from_day_number(c.number);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(calendar::weekday_of_day_number(c.number), c.weekday);
    EXPECT_EQ(calendar::day_of_year(back), c.yday);
  }
  // Every day of four centuries comes back as itself.
  for (int32_t n = 0; n < 146097 * 4; n += 7) {
    const calendar::CivilDate d = calendar::from_day_number(n);
    ASSERT_EQ(calendar::day_number(d.year, d.month, d.day), n);
  }
}

TEST(Calendar, IsoWeeksAtYearEdges) {
  struct Case {
    int32_t y, m, d, iso_year, week, weekday;
  };
  const Case cases[] = {
      {2024, 3, 5, 2024, 10, 2}, {2021, 1, 3, 2020, 53, 7}, {2024, 12, 30, 2025, 1, 1},
      {2026, 1, 1, 2026, 1, 4},  {2027, 1, 1, 2026, 53, 5},
  };
  for (const Case& c : cases) {
    const calendar::IsoWeek w = calendar::iso_week({c.y, static_cast<uint8_t>(c.m), static_cast<uint8_t>(c.d)});
    EXPECT_EQ(w.year, c.iso_year) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(w.week, c.week);
    EXPECT_EQ(w.weekday, c.weekday);
    EXPECT_EQ(calendar::iso_week_day_number(c.iso_year, c.week, c.weekday), calendar::day_number(c.y, c.m, c.d));
  }
  EXPECT_FALSE(calendar::iso_week_day_number(2024, 53, 1));  // 2024 has 52 weeks
}

TEST(Calendar, InstantsStopAtTheYearRange) {
  EXPECT_EQ(calendar::datetime_epoch_micros({calendar::kEpochDay, 3600, 0}, 3600), 0);
  EXPECT_FALSE(calendar::datetime_epoch_micros({0, 0, 0}, 1));
  EXPECT_FALSE(calendar::datetime_epoch_micros({calendar::kMaxDay, 86399, 0}, -1));
}

std::string fmt(std::string_view format, bool has_time = true) {
  FormatFields f;
  f.date = calendar::CivilDate{2024, 3, 5};
  f.has_time = has_time;
  f.seconds = 14 * 3600 + 7 * 60 + 9;
  f.nanoseconds = 120000000;
  std::string out;
  if (!format_strftime(f, format, out)) return "<fails>";
  return out;
}

TEST(Strftime, EveryDirectiveOnOneDateTime) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"%Y", "2024"},
      {"%C", "20"},
      {"%y", "24"},
      {"%q", "1"},
      {"%m", "03"},
      {"%d", "05"},
      {"%j", "065"},
      {"%e", " 5"},
      {"%b", "Mar"},
      {"%h", "Mar"},
      {"%B", "March"},
      {"%a", "Tue"},
      {"%A", "Tuesday"},
      {"%w", "2"},
      {"%u", "2"},
      {"%U", "09"},
      {"%W", "10"},
      {"%G", "2024"},
      {"%g", "24"},
      {"%V", "10"},
      {"%D", "03/05/24"},
      {"%x", "03/05/24"},
      {"%F", "2024-03-05"},
      {"%v", " 5-Mar-2024"},
      {"%H", "14"},
      {"%k", "14"},
      {"%I", "02"},
      {"%l", " 2"},
      {"%p", "PM"},
      {"%P", "pm"},
      {"%M", "07"},
      {"%S", "09"},
      {"%f", "120000000"},
      {"%.f", ".120"},
      {"%.3f", ".120"},
      {"%.6f", ".120000"},
      {"%.9f", ".120000000"},
      {"%3f", "120"},
      {"%6f", "120000"},
      {"%9f", "120000000"},
      {"%R", "14:07"},
      {"%T", "14:07:09"},
      {"%X", "14:07:09"},
      {"%r", "02:07:09 PM"},
      {"%c", "Tue Mar  5 14:07:09 2024"},
      {"%s", "1709647629"},
      {"%t%n%%", "\t\n%"},
      {"%-d %_m %0e", "5  3 05"},
      {"%-j|%_H|%0k", "65|14|14"},
      {"a%Yb", "a2024b"},
      // Offsets and zones, unknown letters, a lone "%" and modifiers on names fail.
      {"%z", "<fails>"},
      {"%:z", "<fails>"},
      {"%::z", "<fails>"},
      {"%Z", "<fails>"},
      {"%+", "<fails>"},
      {"%Q", "<fails>"},
      {"x%", "<fails>"},
      {"%-a", "<fails>"},
      {"%_B", "<fails>"},
      {"%0F", "<fails>"},
      {"%-", "<fails>"},
      {"%.", "<fails>"},
      {"%4f", "<fails>"},
  };
  for (const auto& [format, expected] : cases) EXPECT_EQ(fmt(format), expected) << format;
}

TEST(Strftime, DatesAloneRefuseTimeDirectives) {
  for (std::string_view format : {"%H", "%k", "%I", "%l", "%p", "%M", "%S", "%f", "%.f", "%3f", "%T", "%c", "%s"}) {
    EXPECT_EQ(fmt(format, false), "<fails>") << format;
  }
  EXPECT_EQ(fmt("%Y-%m-%d %a %j", false), "2024-03-05 Tue 065");
}

std::string parsed(std::string_view text, std::string_view format) {
  const std::string rewritten = strptime_rewrite(format);
  std::optional<ParsedDateTime> p = strptime_parse(text, rewritten, true);
  if (!p) p = strptime_parse(text, rewritten, false);
  if (!p) return "no match";
  const calendar::CivilDate d = calendar::from_day_number(p->day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %05u.%09u", d.year, d.month, d.day, p->seconds, p->nanoseconds);
  return buf;
}

// The choices strptime makes where the system leaves them open.
TEST(Strptime, PinnedChoices) {
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      // %Y is exactly four digits without a sign; other fields one or two digits, %j up to three.
      {"2024-1-5 7:3", "%Y-%m-%d %H:%M", "2024-01-05 25380.000000000"},
      {"224-01-05", "%Y-%m-%d", "no match"},
      {"+2024-01-05", "%Y-%m-%d", "no match"},
      {"2024-001-05", "%Y-%m-%d", "no match"},
      {"2024 60", "%Y %j", "2024-02-29 00000.000000000"},
      {"2023 366", "%Y %j", "no match"},
      // Names ignore ASCII case, full or abbreviated.
      {"tUESDAY 5 march 2024", "%A %d %B %Y", "2024-03-05 00000.000000000"},
      {"TUE 5 MAR 2024", "%a %d %b %Y", "2024-03-05 00000.000000000"},
      // White space matches one or more white-space characters, never none.
      {"2024-03-05 \t 10:20", "%Y-%m-%d %H:%M", "2024-03-05 37200.000000000"},
      {"2024-03-0510:20", "%Y-%m-%d %H:%M", "no match"},
      // %z reads and drops an offset; %Z, unknown directives and a lone "%" fail.
      {"2024-03-05 -05:30", "%Y-%m-%d %z", "2024-03-05 00000.000000000"},
      {"2024-03-05 UTC", "%Y-%m-%d %Z", "no match"},
      {"2024-03-05 x", "%Y-%m-%d %Q", "no match"},
      {"2024-03-05%", "%Y-%m-%d%", "no match"},
      // A date needs year with month and day, or %j, or an ISO year, week and weekday.
      {"03-05", "%m-%d", "no match"},
      {"2024-W10-2", "%G-W%V-%u", "2024-03-05 00000.000000000"},
      // A time needs an hour (%I only with %p) and a minute, else the date stands alone.
      {"2024-03-05 02:07 PM", "%Y-%m-%d %I:%M %p", "2024-03-05 50820.000000000"},
      {"2024-03-05 12:07 am", "%Y-%m-%d %I:%M %p", "2024-03-05 00420.000000000"},
      {"2024-03-05 02:07", "%Y-%m-%d %I:%M", "2024-03-05 00000.000000000"},
      {"2024-03-05 14", "%Y-%m-%d %H", "2024-03-05 00000.000000000"},
      // A weekday or day of the year that disagrees with the date fails.
      {"Mon 2024-03-05", "%a %Y-%m-%d", "no match"},
      {"2024-03-05 064", "%Y-%m-%d %j", "no match"},
      {"2024-03-05 065", "%Y-%m-%d %j", "2024-03-05 00000.000000000"},
      // Fractions: "%f" after a dot is optional and reads up to nine digits; elsewhere exactly six.
      {"10:20:30.1234567891 2024-03-05", "%H:%M:%S.%f %Y-%m-%d", "2024-03-05 37230.123456789"},
      {"10:20:30 2024-03-05", "%H:%M:%S.%f %Y-%m-%d", "2024-03-05 37230.000000000"},
      {"10:20:30.5 2024-03-05", "%H:%M:%S%6f %Y-%m-%d", "no match"},
      {"10:20:30 2024-03-05", "%H:%M:%S%.f %Y-%m-%d", "2024-03-05 37230.000000000"},
      {"10:20:30123456 2024-03-05", "%H:%M:%S%f %Y-%m-%d", "2024-03-05 37230.123456000"},
      // A leap second is second 59 and a second more of fraction.
      {"2024-03-05 23:59:60", "%Y-%m-%d %H:%M:%S", "2024-03-05 86399.1000000000"},
      {"2024-03-05 24:00", "%Y-%m-%d %H:%M", "no match"},
      {"05/03/24 %", "%d/%m/%y %%", "2024-03-05 00000.000000000"},
      {"05/03/70", "%d/%m/%y", "1970-03-05 00000.000000000"},
      {"1709647629", "%s", "2024-03-05 50829.000000000"},
  };
  for (const auto& [text, format, expected] : cases)
    EXPECT_EQ(parsed(text, format), expected) << text << " | " << format;
}

TEST(Strptime, RewritesFractionDirectives) {
  EXPECT_EQ(strptime_rewrite("%S.%f"), "%S%.f");
  EXPECT_EQ(strptime_rewrite("%S%f"), "%S%6f");
  EXPECT_EQ(strptime_rewrite("%%f %"), "%%f %");
  EXPECT_EQ(strptime_rewrite(".%f"), "%.f");
}

TEST(IsoParse, StrictForms) {
  EXPECT_TRUE(parse_iso_date("2024-02-29"));
  EXPECT_FALSE(parse_iso_date("2023-02-29"));
  EXPECT_FALSE(parse_iso_date("2024-13-01"));
  EXPECT_FALSE(parse_iso_date("2024/01/01"));
  const auto t = parse_iso_time("10:20:30,000123-0130");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->microsecond, 123u);
  EXPECT_EQ(t->offset, -5400);
  for (std::string_view bad :
       {"10:20Z ", "10:20:30.", "10:20+2400", "10:20+01:60", "1:20", "10:20:30.1234567", "10:20.5", "10:20+01"}) {
    EXPECT_FALSE(parse_iso_time(bad)) << bad;
  }
  EXPECT_FALSE(parse_timestamp_date("9223372036854775808"));
  // Past 20000000000 the count is milliseconds.
  EXPECT_FALSE(parse_timestamp_date("-62135596800"));
  EXPECT_TRUE(parse_timestamp_date("-62135596800000"));   // 0001-01-01
  EXPECT_TRUE(parse_timestamp_date("-62167219200000"));   // 0000-01-01, refused later by the date
  EXPECT_FALSE(parse_timestamp_date("-62167305600000"));  // before year 0
}

}  // namespace
}  // namespace jeq::interp
