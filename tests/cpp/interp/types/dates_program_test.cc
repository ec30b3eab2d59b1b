// The date and time kinds end to end: whole programs and the exact value or
// error text they end with; every run is audited for leaked heap objects.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

// Runs small scripts and compares text: the summary of the final expression, or the printed output
// in the table of sums and differences. Sources are built by concatenation, with kPrelude first so
// that its imports and msg exist before a case uses them. msg calls a lambda, catches only the
// named error kind and returns the error's first argument, which lets one tuple hold expected
// failures beside plain values. A call that does not fail makes msg return None, and a different
// error kind ends the run, so both show up as a mismatch. Cases share no interpreter state, since
// each builds its own RunHarness.
const std::string kPrelude =
    "from datetime import date, datetime, time, timedelta, timezone\n"
    "def msg(f, t):\n"
    "    try:\n"
    "        f()\n"
    "    except t as e:\n"
    "        return e.args[0]\n";

// A fresh harness per case keeps one script's names out of the next. The check is non-fatal, so a
// failing case does not hide those after it, and streaming the source tells which one failed.
void expect_dated(const std::vector<testing::ProgramCase>& cases) {
  for (const testing::ProgramCase& c : cases) {
    testing::RunHarness h;
    EXPECT_EQ(h.run(kPrelude + c.source).summary(), c.expected) << c.source;
  }
}

// A duration is kept in a normal form where only days may be negative: minus one microsecond is
// days=-1, seconds=86399, microseconds=999999. Adding to a date uses just the days part, so 25
// hours count as one day and 1 March 2024 becomes 29 February. The difference a - b is zero
// because 00:30 at +01:00 and 23:30 UTC the day before are the same instant. A naive datetime's
// timestamp is taken as UTC, hence -0.5 for half a second before 1970.
TEST(DatePrograms, ArithmeticTextAndHash) {
  // 5 March 2024 is day 31+29+5 = 65. The year began on a Monday, so %W is already in week 10,
  // while %U counts from the first Sunday, 7 January, and gives 09. %f writes nine digits, so 5
  // microseconds become 000005000. The 'milliseconds' form cuts rather than rounds: 4567
  // microseconds show as .004. The two hash numbers are pinned exactly, so any change to how dates
  // or durations are hashed fails here.
  expect_dated({{
      "a = datetime(2024, 1, 5, 0, 30, tzinfo=timezone(timedelta(hours=1)))\n"
      "b = datetime(2024, 1, 4, 23, 30, tzinfo=timezone.utc)\n"
      "(repr(timedelta(microseconds=-1)), str(timedelta(days=-1)), repr(timedelta(0)), repr(a - b), "
      "repr(date(2024, 3, 1) - timedelta(hours=25)), repr(date(2024, 1, 1) - date(2023, 1, 1)), "
      "repr(timedelta(microseconds=5) / 2), repr(timedelta(microseconds=-7) // 2), "
      "str(datetime(2024, 2, 28, 23, 59) + timedelta(minutes=2)), "
      "datetime(2024, 3, 5, 14, 7, 9, 120000).strftime('%a %b %e %j %U %W %G-W%V-%u %r'), "
      "f'{date(2024, 1, 5):%Y/%m/%d}', repr(datetime(2024, 1, 5, tzinfo=timezone.utc)), "
      "str(timezone(timedelta(hours=-3))), time(1, 2, 3, 4567).isoformat('milliseconds'), "
      "datetime(1969, 12, 31, 23, 59, 59, 500000).timestamp(), datetime(2020, 1, 1, 0, 0, 0, 5).strftime('%f'), "
      "hash(date(2024, 1, 1)), hash(timedelta(0)))",
      "ok ('datetime.timedelta(days=-1, seconds=86399, microseconds=999999)', '-1 day, 0:00:00', "
      "'datetime.timedelta(0)', 'datetime.timedelta(0)', 'datetime.date(2024, 2, 29)', "
      "'datetime.timedelta(days=365)', 'datetime.timedelta(microseconds=2)', "
      "'datetime.timedelta(days=-1, seconds=86399, microseconds=999996)', '2024-02-29 00:01:00', "
      "'Tue Mar  5 065 09 10 2024-W10-2 02:07:09 PM', '2024/01/05', "
      "'datetime.datetime(2024, 1, 5, 0, 0, tzinfo=datetime.timezone.utc)', 'UTC-03:00', '01:02:03.004', -0.5, "
      "'000005000', 2457095372769348491, 2435999049025295583)",
  }});
}

// Which error wins matters when an input is wrong twice: datetime(2023, 2, 30, 25) has a bad day
// and a bad hour, and the hour is the one reported. The constructor names the allowed range of
// days, while fromisoformat gives only its general message for the same impossible date. Overflow
// texts differ too: a duration reports its day count, a date or datetime only that the value is
// out of range.
TEST(DatePrograms, ParsingAndErrors) {
  // A string of digits is read as a Unix timestamp, here in milliseconds: 1704067200000 is 19723
  // whole days after 1970, so 1 January 2024. A format without a date, such as '%H:%M', is refused
  // even though the text fits it, whereas a format without a time gives hour 0. A trailing Z must
  // yield the timezone.utc object itself, as the 'is' test shows. Formatting is strict: %H on a
  // date and %z on an aware datetime are both invalid.
  expect_dated({{
      "(datetime.strptime('2024-01-05 10:20:30.5', '%Y-%m-%d %H:%M:%S.%f').microsecond, "
      "datetime.strptime('2024-01-05', '%Y-%m-%d').hour, msg(lambda: datetime.strptime('10:30', '%H:%M'), ValueError), "
      "repr(date.fromisoformat('1704067200000')), datetime.fromisoformat('2024-01-05T10:20Z').tzinfo is timezone.utc, "
      "str(datetime.fromisoformat('2024-01-05T10:20-0530').tzinfo), "
      "msg(lambda: date.fromisoformat('2023-02-29'), ValueError), msg(lambda: date(2023, 2, 29), ValueError), "
      "msg(lambda: datetime(2023, 2, 30, 25), ValueError), msg(lambda: date(2024, 1, 1).strftime('%H'), ValueError), "
      "msg(lambda: datetime(2024, 1, 1, tzinfo=timezone.utc).strftime('%z'), ValueError), "
      "msg(lambda: date(2024, 1, 1).strftime(5), TypeError), "
      "msg(lambda: timedelta(days=999999999) + timedelta(days=1), OverflowError), "
      "msg(lambda: date(9999, 12, 31) + timedelta(days=1), OverflowError), "
      "msg(lambda: datetime(1, 1, 1) - timedelta(microseconds=1), OverflowError), "
      "msg(lambda: timedelta(days=1) / 2.0, TypeError), msg(lambda: timedelta(days=1) / 0, ZeroDivisionError), "
      "msg(lambda: datetime(2024, 1, 1) < datetime(2024, 1, 1, tzinfo=timezone.utc), TypeError))",
      "ok (500000, 0, \"time data '10:30' does not match format '%H:%M'\", 'datetime.date(2024, 1, 1)', True, "
      "'UTC-05:30', \"Invalid isoformat string: '2023-02-29'\", "
      "'day 29 must be in range 1..28 for month 2 in year 2023', 'hour must be in 0..23, not 25', "
      "'Invalid format string', 'Invalid format string', 'strftime() argument 1 must be str, not int', "
      "'days=1000000000; must have magnitude <= 999999999', 'date value out of range', 'date value out of range', "
      "\"unsupported operand type(s) for /: 'datetime.timedelta' and 'float'\", 'division by zero', "
      "\"'<' not supported between instances of 'datetime.datetime' and 'datetime.datetime'\")",
  }});
}

// The limits of a duration are not symmetric. The largest is 999999999 days and 23:59:59.999999;
// one more microsecond carries through seconds, minutes and hours into day 1000000000. Negating
// that largest value fails as well: the normal form needs a non-negative remainder, so the result
// would be -1000000000 days plus one microsecond.
TEST(DatePrograms, Payloads) {
  // Zones are compared with 'is' because a datetime must hand back the very object it was given;
  // timetz keeps it and time drops it. An unnamed zero offset is timezone.utc itself, but giving
  // it the name 'Z' makes a separate zone with its own repr. Offset text takes the sign first and
  // then splits the magnitude, so -90 minutes is -01:30 and -30 seconds is -00:00:30, with seconds
  // written only when they are not zero. In repr, -5 hours is days=-1, seconds=68400, that is
  // 86400 - 18000.
  expect_dated({
      {"timedelta(days=999999999, hours=23, minutes=59, seconds=59, microseconds=999999).days", "ok 999999999"},
      {"msg(lambda: timedelta(days=999999999, hours=23, minutes=59, seconds=59, microseconds=1000000), "
       "OverflowError)",
       "ok 'days=1000000000; must have magnitude <= 999999999'"},
      {"msg(lambda: -timedelta(days=999999999, seconds=86399, microseconds=999999), OverflowError)",
       "ok 'days=-1000000000; must have magnitude <= 999999999'"},
      {"(repr(-timedelta(microseconds=1)), bool(timedelta(0)), bool(timedelta(microseconds=-1)), "
       "timedelta(microseconds=-1).total_seconds(), timedelta(days=1).total_seconds())",
       "ok ('datetime.timedelta(days=-1, seconds=86399, microseconds=999999)', False, True, -1e-06, 86400.0)"},
      {"tz = timezone(timedelta(hours=2), 'X')\n(datetime(2020, 1, 1, tzinfo=tz).tzinfo is tz, "
       "datetime(2020, 1, 1, tzinfo=tz).timetz().tzinfo is tz, datetime(2020, 1, 1).time().tzinfo)",
       "ok (True, True, None)"},
      {"(repr(time(fold=1, tzinfo=timezone.utc)), repr(timezone(timedelta(hours=-5))), "
       "repr(timezone(timedelta(0), 'Z')), timezone(timedelta(0)) is timezone.utc)",
       "ok ('datetime.time(0, 0, tzinfo=datetime.timezone.utc, fold=1)', "
       "'datetime.timezone(datetime.timedelta(days=-1, seconds=68400))', "
       "\"datetime.timezone(datetime.timedelta(0), 'Z')\", True)"},
      {"(repr(datetime(2024, 1, 5, 0, 0, 0, 5)), repr(datetime(2024, 1, 5, 1, 2, 3, "
       "tzinfo=timezone(timedelta(hours=1), 'A'))), "
       "str(datetime(2024, 1, 5, 1, 2, 3, 4, tzinfo=timezone(timedelta(hours=-5)))), repr(date(2024, 1, 5)), "
       "str(timedelta(days=2, seconds=3, microseconds=4)), str(timedelta(1)), str(timedelta(0)))",
       "ok ('datetime.datetime(2024, 1, 5, 0, 0, 0, 5)', "
       "\"datetime.datetime(2024, 1, 5, 1, 2, 3, tzinfo=datetime.timezone(datetime.timedelta(seconds=3600), 'A'))\", "
       "'2024-01-05 01:02:03.000004-05:00', 'datetime.date(2024, 1, 5)', '2 days, 0:00:03.000004', "
       "'1 day, 0:00:00', '0:00:00')"},
      {"(str(time(1, 2, 3, 400)), str(time(1, 2, 3, tzinfo=timezone(timedelta(minutes=-90)))), "
       "str(timezone(timedelta(seconds=3601))), str(timezone(timedelta(seconds=-30))), "
       "str(datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=5, minutes=30, seconds=15)))))",
       "ok ('01:02:03.000400', '01:02:03-01:30', 'UTC+01:00:01', 'UTC-00:00:30', '2024-01-01 00:00:00+05:30:15')"},
  });
}

// replace checks the combined result again, so moving 31 January 2024 to month 2 fails against 29
// days. It tells a missing argument from None: leaving tzinfo out keeps the same zone object,
// tzinfo=None removes it, and year=None is a type error. With both tzinfo=5 and hour=99 the type
// error comes first. In time(25).replace(tzinfo=5) the hour is reported instead, because the
// constructor fails before replace is reached.
TEST(DatePrograms, Methods) {
  // Timespec names are case-sensitive, and None is not taken as the default. A time has no date,
  // so %Y prints 1900. The conversion in '!s:>12' runs before the format spec, so the ten
  // characters of the date are padded as a string rather than read as a strftime format. Calling
  // timedelta(1).days() reports a missing attribute although reading days works, since the call
  // looks for a method. Weekdays start at Monday: 0 for weekday, 1 for isoweekday, so Sunday 7
  // January 2024 is 6.
  expect_dated({
      {"msg(lambda: date(2024, 1, 31).replace(month=2), ValueError)",
       "ok 'day 31 must be in range 1..29 for month 2 in year 2024'"},
      {"(date(1, 1, 1).isoformat(), datetime(2020, 1, 2, 3, 4, 5, 6, tzinfo=timezone.utc).isoformat(), "
       "datetime(2020, 1, 2, 3, 4, 5).isoformat(), datetime(1970, 1, 2).timestamp(), "
       "datetime(1970, 1, 1, 1, tzinfo=timezone(timedelta(hours=1))).timestamp())",
       "ok ('0001-01-01', '2020-01-02T03:04:05.000006+00:00', '2020-01-02T03:04:05', 86400.0, 0.0)"},
      {"(msg(lambda: time(1, 2, 3).isoformat('HOURS'), ValueError), msg(lambda: time(1, 2, 3).isoformat(None), "
       "TypeError), "
       "time(1, 2, 3).isoformat('hours'), time(1, 2, 3, 5).isoformat(timespec='seconds'))",
       "ok ('Unknown timespec value', 'isoformat() argument 1 must be str, not None', '01', '01:02:03')"},
      {"dt = datetime(2020, 1, 2, 3, tzinfo=timezone(timedelta(hours=2), 'X'))\n"
       "(msg(lambda: dt.replace(tzinfo=5, hour=99), TypeError), dt.replace(hour=1).tzinfo is dt.tzinfo, "
       "dt.replace(tzinfo=None).tzinfo, msg(lambda: dt.replace(hour=99), ValueError))",
       "ok (\"tzinfo argument must be None or of a tzinfo subclass, not type 'int'\", True, None, "
       "'hour must be in 0..23, not 99')"},
      {"(date(2024, 1, 1).weekday(), date(2024, 1, 1).isoweekday(), datetime(2024, 1, 7).weekday(), "
       "repr(date(2024, 1, 1).replace(day=31)), msg(lambda: date(2024, 1, 1).replace(year=None), TypeError))",
       "ok (0, 1, 6, 'datetime.date(2024, 1, 31)', \"'None' object cannot be interpreted as an integer\")"},
      {"(time(1, fold=1).replace(hour=2).fold, msg(lambda: time(1).replace(fold=2), ValueError), "
       "msg(lambda: time(25).replace(tzinfo=5), ValueError), time(1).tzname(), time(1).utcoffset(), "
       "time(1, tzinfo=timezone(timedelta(hours=2))).tzname(), repr(time(1, "
       "tzinfo=timezone(timedelta(hours=2))).utcoffset()), "
       "time(1).dst())",
       "ok (1, 'fold must be either 0 or 1, not 2', 'hour must be in 0..23, not 25', None, None, 'UTC+02:00', "
       "'datetime.timedelta(seconds=7200)', None)"},
      {"(time(13, 5).strftime('%Y %I %p'), date(2024, 1, 1).strftime('%Y/%j'), date(2024, 1, 1).strftime(''), "
       "f'{time(4):%I%p}', f'{date(2024, 1, 5)}', f'{date(2024, 1, 5)!s:>12}')",
       "ok ('1900 01 PM', '2024/001', '', '04AM', '2024-01-05', '  2024-01-05')"},
      {"(msg(lambda: date(2024, 1, 1).foo(), AttributeError), msg(lambda: datetime(2024, 1, 1).isoformat('T'), "
       "TypeError), "
       "msg(lambda: timedelta(1).days(), AttributeError))",
       "ok (\"'datetime.date' object has no attribute 'foo'\", 'datetime.isoformat() takes no arguments (1 given)', "
       "\"'datetime.timedelta' object has no attribute 'days'\")"},
  });
}

// A number given to date.fromisoformat must fall on midnight: 1704067200 is accepted and
// 1704067201 is refused, while -86400 is the day before 1970. The twenty nines do not fit in 64
// bits and must end in the ordinary format error. A keyword argument does not count as the one
// required, so x='1' reports 0 given.
TEST(DatePrograms, FromIsoformat) {
  // Between date and time, T, t, a space and an underscore are accepted, X is not. A fraction may
  // follow a dot or a comma, has at most six digits and is scaled, so ',5' is 500000 microseconds;
  // it needs seconds before it, so 10:20.5 fails. The doubled backslash leaves the escape for the
  // script to decode into a Unicode minus sign, and -01:30 then shows as 86400 - 5400 = 81000
  // seconds. Unlike strptime, this parser refuses second 60.
  expect_dated({
      {"[repr(date.fromisoformat(s)) for s in ['2024-02-29', '1704067200', '1704067200000', '-86400']]",
       "ok ['datetime.date(2024, 2, 29)', 'datetime.date(2024, 1, 1)', 'datetime.date(2024, 1, 1)', "
       "'datetime.date(1969, 12, 31)']"},
      {"[msg(lambda: date.fromisoformat(s), ValueError) for s in ['2024-1-05', '2024-01-05 ', '0000-01-01', "
       "'1704067201', '', '+', '99999999999999999999']]",
       "ok [\"Invalid isoformat string: '2024-1-05'\", \"Invalid isoformat string: '2024-01-05 '\", "
       "\"Invalid isoformat string: '0000-01-01'\", \"Invalid isoformat string: '1704067201'\", "
       "\"Invalid isoformat string: ''\", \"Invalid isoformat string: '+'\", "
       "\"Invalid isoformat string: '99999999999999999999'\"]"},
      {"(msg(lambda: date.fromisoformat(20240101), TypeError), msg(lambda: date.fromisoformat(), TypeError), "
       "msg(lambda: date.fromisoformat(x='1'), TypeError))",
       "ok ('fromisoformat: argument must be str', 'date.fromisoformat() takes exactly one argument (0 given)', "
       "'date.fromisoformat() takes exactly one argument (0 given)')"},
      {"[repr(datetime.fromisoformat(s)) for s in ['2024-01-05', '2024-01-05T10:20', '2024-01-05 10:20:30', "
       "'2024-01-05_10:20:30,5', '2024-01-05t10:20:30.123456', '2024-01-05T10:20:30\\u22120130', '1704067200']]",
       "ok ['datetime.datetime(2024, 1, 5, 0, 0)', 'datetime.datetime(2024, 1, 5, 10, 20)', "
       "'datetime.datetime(2024, 1, 5, 10, 20, 30)', 'datetime.datetime(2024, 1, 5, 10, 20, 30, 500000)', "
       "'datetime.datetime(2024, 1, 5, 10, 20, 30, 123456)', "
       "'datetime.datetime(2024, 1, 5, 10, 20, 30, tzinfo=datetime.timezone(datetime.timedelta(days=-1, "
       "seconds=81000)))', "
       "'datetime.datetime(2024, 1, 1, 0, 0)']"},
      {"[msg(lambda: datetime.fromisoformat(s), ValueError) for s in ['2024-01-05T10', '2024-01-05T10:20:30.1234567', "
       "'2024-01-05T10:20+24:00', '2024-01-05T24:00', '2024-01-05T10:20.5', '2024-01-05X10:20']]",
       "ok [\"Invalid isoformat string: '2024-01-05T10'\", \"Invalid isoformat string: "
       "'2024-01-05T10:20:30.1234567'\", "
       "\"Invalid isoformat string: '2024-01-05T10:20+24:00'\", \"Invalid isoformat string: '2024-01-05T24:00'\", "
       "\"Invalid isoformat string: '2024-01-05T10:20.5'\", \"Invalid isoformat string: '2024-01-05X10:20'\"]"},
      {"(datetime.fromisoformat('2024-01-05T10:20+00:00').tzinfo is timezone.utc, "
       "repr(time.fromisoformat('10:20:30.5+01:00')), repr(time.fromisoformat('10:20')), "
       "msg(lambda: time.fromisoformat('T10:20'), ValueError), msg(lambda: time.fromisoformat('10:20:60'), "
       "ValueError))",
       "ok (True, 'datetime.time(10, 20, 30, 500000, tzinfo=datetime.timezone(datetime.timedelta(seconds=3600)))', "
       "'datetime.time(10, 20)', \"Invalid isoformat string: 'T10:20'\", \"Invalid isoformat string: '10:20:60'\")"},
  });
}

// What %f accepts depends on what precedes it. After a dot a single digit will do, as '.5' shows
// in ParsingAndErrors, but directly after %S the six digits 123456 pass and the five digits 12345
// fail. An offset read by %z is matched and then dropped, leaving a naive datetime. Year 0000
// matches the format and fails afterwards with its own range error.
TEST(DatePrograms, Strptime) {
  // Second 60 is stored as second 59 with 1000000 microseconds, so code that reads these fields
  // can't assume microseconds stay below a million. Text built from the fields then shows seven
  // digits, while strftime folds the extra back and prints 60. Arithmetic normalises: 59 + 1 + 1
  // seconds gives 00:00:01 on the next day, and the distance from midnight is 86399 + 1 seconds,
  // exactly one day.
  expect_dated({
      {"(datetime.strptime('2024-01-05 10:20:30.123456', '%Y-%m-%d %H:%M:%S.%f').microsecond, "
       "datetime.strptime('2024-01-05 10:20:30123456', '%Y-%m-%d %H:%M:%S%f').microsecond, "
       "msg(lambda: datetime.strptime('2024-01-05 10:20:3012345', '%Y-%m-%d %H:%M:%S%f'), ValueError), "
       "repr(datetime.strptime('2024-01-05 +0200', '%Y-%m-%d %z')), msg(lambda: datetime.strptime('x', 5), TypeError), "
       "msg(lambda: datetime.strptime(5, 5), TypeError), msg(lambda: datetime.strptime('0000-01-01', '%Y-%m-%d'), "
       "ValueError))",
       "ok (123456, 123456, \"time data '2024-01-05 10:20:3012345' does not match format '%Y-%m-%d %H:%M:%S%f'\", "
       "'datetime.datetime(2024, 1, 5, 0, 0)', 'strptime: argument must be str', 'strptime: argument must be str', "
       "'year is out of range')"},
      // A parsed leap second: every reader copes.
      {"ls = datetime.strptime('2024-01-05 23:59:60', '%Y-%m-%d %H:%M:%S')\n"
       "(ls.microsecond, ls.second, hash(ls) == hash(ls), ls == ls, ls > datetime(2024, 1, 5, 23, 59, 59), "
       "ls.isoformat(), repr(ls + timedelta(seconds=1)), ls.strftime('%S %T'), repr(ls), str(ls), "
       "repr(ls - datetime(2024, 1, 5)))",
       "ok (1000000, 59, True, True, True, '2024-01-05T23:59:59.1000000', 'datetime.datetime(2024, 1, 6, 0, 0, 1)', "
       "'60 23:59:60', 'datetime.datetime(2024, 1, 5, 23, 59, 59, 1000000)', '2024-01-05 23:59:59.1000000', "
       "'datetime.timedelta(days=1)')"},
  });
}

// Equality between kinds that do not compare, such as a date and a datetime or a naive and an
// aware value, is False, whereas ordering them raises a TypeError. Aware values compare by
// instant: 12:00 at +01:00 equals 11:00 UTC. Their hashes must then agree too, or the lookup {a:
// 1}[b] would miss. Zones are equal by offset whatever their names, and fold counts in neither
// equality nor hash.
TEST(DatePrograms, OrderEqualityArithmetic) {
  // False as a divisor acts as zero, and a factor of 2**64 is refused as an unsupported operand,
  // not as an overflow. In the date cases only the duration's days count: one hour has days=0 and
  // changes nothing, but minus one hour has days=-1, so subtracting it moves to 2 March. abs and
  // unary plus return the same object when nothing changes. In the last case lo falls in year 0 in
  // UTC and hi in year 10000, and the two compare equal and share a hash.
  expect_dated({
      {"(date(2020, 1, 1) == datetime(2020, 1, 1), datetime(2020, 1, 1) == date(2020, 1, 1))", "ok (False, False)"},
      {"a = datetime(2024, 1, 1, 12, tzinfo=timezone(timedelta(hours=1)))\n"
       "b = datetime(2024, 1, 1, 11, tzinfo=timezone.utc)\n"
       "(a == b, hash(a) == hash(b), a == datetime(2024, 1, 1, 12), a <= b, {a: 1}[b])",
       "ok (True, True, False, True, 1)"},
      {"(timezone(timedelta(hours=1), 'A') == timezone(timedelta(hours=1), 'B'), "
       "time(12, tzinfo=timezone(timedelta(hours=1))) == time(11, tzinfo=timezone.utc), time(1) == time(1, fold=1), "
       "time(1) == time(1, tzinfo=timezone.utc), hash(time(1)) == hash(time(1, fold=1)))",
       "ok (True, True, True, False, True)"},
      {"(msg(lambda: timedelta(days=999999999) * 2, OverflowError), "
       "msg(lambda: date(2024, 1, 1) - datetime(2023, 1, 1), TypeError), "
       "msg(lambda: datetime(2024, 1, 1) - datetime(2024, 1, 1, tzinfo=timezone.utc), TypeError), "
       "msg(lambda: timedelta(1) // timedelta(hours=1), TypeError), msg(lambda: timedelta(1) // False, "
       "ZeroDivisionError), "
       "msg(lambda: timedelta(1) * 1.5, TypeError), msg(lambda: timedelta(1) * 2**64, TypeError), "
       "msg(lambda: date(2024, 1, 1) + date(2024, 1, 1), TypeError), msg(lambda: time(1) < time(1, "
       "tzinfo=timezone.utc), TypeError), "
       "msg(lambda: date(2024, 1, 1) < datetime(2024, 1, 1), TypeError), msg(lambda: -date(2024, 1, 1), TypeError))",
       "ok ('days=1999999998; must have magnitude <= 999999999', "
       "\"unsupported operand type(s) for -: 'datetime.date' and 'datetime.datetime'\", "
       "\"unsupported operand type(s) for -: 'datetime.datetime' and 'datetime.datetime'\", "
       "\"unsupported operand type(s) for //: 'datetime.timedelta' and 'datetime.timedelta'\", 'division by zero', "
       "\"unsupported operand type(s) for *: 'datetime.timedelta' and 'float'\", "
       "\"unsupported operand type(s) for *: 'datetime.timedelta' and 'int'\", "
       "\"unsupported operand type(s) for +: 'datetime.date' and 'datetime.date'\", "
       "\"'<' not supported between instances of 'datetime.time' and 'datetime.time'\", "
       "\"'<' not supported between instances of 'datetime.date' and 'datetime.datetime'\", "
       "\"bad operand type for unary -: 'datetime.date'\")"},
      // Division rounds half to even on magnitudes; floor division floors.
      {"[repr(timedelta(microseconds=a) / b) for a, b in [(5, 2), (7, 2), (-5, 2), (3, 2), (5, -2)]]",
       "ok ['datetime.timedelta(microseconds=2)', 'datetime.timedelta(microseconds=4)', "
       "'datetime.timedelta(days=-1, seconds=86399, microseconds=999998)', 'datetime.timedelta(microseconds=2)', "
       "'datetime.timedelta(days=-1, seconds=86399, microseconds=999998)']"},
      {"[repr(timedelta(microseconds=a) // b) for a, b in [(7, 2), (-7, 2), (7, -2), (-7, -2)]]",
       "ok ['datetime.timedelta(microseconds=3)', 'datetime.timedelta(days=-1, seconds=86399, microseconds=999996)', "
       "'datetime.timedelta(days=-1, seconds=86399, microseconds=999996)', 'datetime.timedelta(microseconds=3)']"},
      {"(repr(date(2024, 3, 1) - timedelta(hours=1)), repr(date(2024, 3, 1) - timedelta(hours=-1)), "
       "repr(date(2024, 3, 1) + timedelta(hours=-1)), repr(date(2024, 3, 1) + timedelta(hours=23)), "
       "repr(timedelta(days=1) + date(2020, 1, 1)), 3 * timedelta(hours=1) == timedelta(hours=3), "
       "repr(datetime(2024, 1, 1, tzinfo=timezone(timedelta(hours=1), 'X')) + timedelta(days=-1)))",
       "ok ('datetime.date(2024, 3, 1)', 'datetime.date(2024, 3, 2)', 'datetime.date(2024, 2, 29)', "
       "'datetime.date(2024, 3, 1)', 'datetime.date(2020, 1, 2)', True, "
       "\"datetime.datetime(2023, 12, 31, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=3600), 'X'))\")"},
      {"x = timedelta(hours=-1)\ny = timedelta(hours=1)\n(str(abs(x)), abs(y) is y, +y is y, str(-x), "
       "sorted([timedelta(1), timedelta(-1), timedelta(0)]) == [timedelta(-1), timedelta(0), timedelta(1)], "
       "sorted([date(2024, 1, 2), date(2023, 5, 1)])[0].year, time(1) < time(2))",
       "ok ('1:00:00', True, True, '1:00:00', True, 2023, True)"},
      // A UTC date outside years 1..9999 orders before every other instant.
      {"lo = datetime(1, 1, 1, tzinfo=timezone(timedelta(hours=1)))\n"
       "hi = datetime(9999, 12, 31, 23, tzinfo=timezone(timedelta(hours=-2)))\n"
       "(lo < datetime(1, 1, 1, 1, tzinfo=timezone.utc), hi < datetime(1, 1, 1, 1, tzinfo=timezone.utc), lo == hi, "
       "hash(lo) == hash(hi))",
       "ok (True, True, True, True)"},
  });
}

// Sums and differences of dates, datetimes and timedeltas, each the only
// expression of its run: the year 1 and 9999 bounds, carries of the
// microseconds into days, months and years, negative durations, aware
// values keeping their zone object, both orders of the operands and the
// pairs that are refused.
TEST(DatePrograms, SumsAndDifferences) {
  // Unlike msg, shown returns the repr of a success and puts the error kind before the message, so
  // one table can mix both outcomes. An error outside the three kinds escapes before print runs,
  // and the output comparison fails. R offers __radd__ to test a refusal: the table's last case
  // expects the TypeError, so the reflected method is not consulted.
  const std::string prelude =
      "D = timedelta\n"
      "tz = timezone(timedelta(hours=5, minutes=30), 'IST')\n"
      "class R:\n"
      "    def __radd__(self, o): return 'radd'\n"
      "def shown(f):\n"
      "    try:\n"
      "        return repr(f())\n"
      "    except OverflowError as e:\n"
      "        return 'OverflowError: ' + e.args[0]\n"
      "    except TypeError as e:\n"
      "        return 'TypeError: ' + e.args[0]\n"
      "    except ValueError as e:\n"
      "        return 'ValueError: ' + e.args[0]\n";
  // Bounds apply to the local fields, not to UTC: 23:00 on the last day of 9999 at +05:30 plus one
  // hour overflows although it is only 18:30 UTC. Year 9999 has 365 days, so 366 days after 31
  // December 9998 is too far. 2100 is no leap year but 2000 is, hence the two different answers
  // for 28 February. A sum drops fold. For dates, subtracting one microsecond from 1 January of
  // year 1 changes nothing, as its days part is 0, but adding minus one microsecond has days=-1
  // and overflows.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"datetime(9999, 12, 31, 23, 59, 59, 999999) + D(microseconds=1)", "OverflowError: date value out of range"},
      {"datetime(9999, 12, 31, 23, 59, 59, 999998) + D(microseconds=1)",
       "datetime.datetime(9999, 12, 31, 23, 59, 59, 999999)"},
      {"datetime(1, 1, 1) - D(microseconds=1)", "OverflowError: date value out of range"},
      {"datetime(1, 1, 1, 0, 0, 0, 1) - D(microseconds=1)", "datetime.datetime(1, 1, 1, 0, 0)"},
      {"datetime(1, 1, 2) + D(days=-1, microseconds=-1)", "OverflowError: date value out of range"},
      {"datetime(9998, 12, 31) + D(days=366)", "OverflowError: date value out of range"},
      {"datetime(9998, 1, 1) + D(days=730)", "OverflowError: date value out of range"},
      {"datetime(2, 12, 31, 12) - D(days=364, hours=13)", "datetime.datetime(1, 12, 31, 23, 0)"},
      {"datetime(3, 1, 1) - D(days=800)", "OverflowError: date value out of range"},
      {"datetime(2024, 5, 17, 13, 45, 30, 123456) + D(days=3, seconds=7, microseconds=11)",
       "datetime.datetime(2024, 5, 20, 13, 45, 37, 123467)"},
      {"datetime(2024, 5, 17, 13, 45, 30, 123456) - D(days=3, seconds=7, microseconds=11)",
       "datetime.datetime(2024, 5, 14, 13, 45, 23, 123445)"},
      {"datetime(2024, 5, 17, 13, 45, 30, 999999) + D(microseconds=1)", "datetime.datetime(2024, 5, 17, 13, 45, 31)"},
      {"datetime(2024, 12, 31, 23, 59, 59, 999999) + D(microseconds=1)", "datetime.datetime(2025, 1, 1, 0, 0)"},
      {"datetime(2024, 3, 1) - D(microseconds=1)", "datetime.datetime(2024, 2, 29, 23, 59, 59, 999999)"},
      {"datetime(2023, 3, 1) - D(microseconds=1)", "datetime.datetime(2023, 2, 28, 23, 59, 59, 999999)"},
      {"datetime(2024, 2, 28, 12) + D(hours=12)", "datetime.datetime(2024, 2, 29, 0, 0)"},
      {"datetime(2100, 2, 28, 12) + D(hours=12)", "datetime.datetime(2100, 3, 1, 0, 0)"},
      {"datetime(2000, 2, 28, 12) + D(hours=12)", "datetime.datetime(2000, 2, 29, 0, 0)"},
      {"datetime(2024, 5, 17) + D(days=-400, seconds=-1)", "datetime.datetime(2023, 4, 12, 23, 59, 59)"},
      {"datetime(2024, 5, 17) - D(days=-400, seconds=-1)", "datetime.datetime(2025, 6, 21, 0, 0, 1)"},
      {"datetime(2024, 5, 17) + D(days=999999999)", "OverflowError: date value out of range"},
      {"datetime(2024, 5, 17) - D(days=999999999)", "OverflowError: date value out of range"},
      {"datetime(2024, 5, 17) + D(days=-999999999)", "OverflowError: date value out of range"},
      {"datetime(2024, 5, 17, 1, 2, 3, 4) + D(0)", "datetime.datetime(2024, 5, 17, 1, 2, 3, 4)"},
      {"datetime(2024, 1, 31, 23, fold=1) + D(hours=1)", "datetime.datetime(2024, 2, 1, 0, 0)"},
      {"datetime(2024, 1, 31, 23, tzinfo=tz) + D(hours=1)",
       "datetime.datetime(2024, 2, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=19800), 'IST'))"},
      {"datetime(2024, 1, 31, 23, tzinfo=tz) - D(days=31)",
       "datetime.datetime(2023, 12, 31, 23, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=19800), 'IST'))"},
      {"(datetime(2024, 1, 31, 23, tzinfo=tz) - D(days=31)).tzinfo is tz", "True"},
      {"(datetime(2024, 1, 31, 23, tzinfo=timezone.utc) + D(1)).tzinfo is timezone.utc", "True"},
      {"str((datetime(2024, 1, 31, 23, tzinfo=tz) + D(1)).tzinfo)", "'IST'"},
      {"datetime(9999, 12, 31, 23, tzinfo=tz) + D(hours=1)", "OverflowError: date value out of range"},
      {"datetime(1, 1, 1, tzinfo=timezone(-D(hours=5))) - D(seconds=1)", "OverflowError: date value out of range"},
      {"D(days=3, microseconds=5) + datetime(2024, 5, 17)", "datetime.datetime(2024, 5, 20, 0, 0, 0, 5)"},
      {"D(days=-3, microseconds=-5) + datetime(2024, 5, 17, tzinfo=tz)",
       "datetime.datetime(2024, 5, 13, 23, 59, 59, 999995, tzinfo=datetime.timezone(datetime.timedelta(seconds=19800), "
       "'IST'))"},
      {"D(days=1) + datetime(9999, 12, 31)", "OverflowError: date value out of range"},
      {"D(days=1) + date(2024, 2, 28)", "datetime.date(2024, 2, 29)"},
      {"D(hours=-1) + date(2024, 3, 1)", "datetime.date(2024, 2, 29)"},
      {"date(2024, 3, 1) + D(hours=-1)", "datetime.date(2024, 2, 29)"},
      {"date(2024, 3, 1) - D(hours=-1)", "datetime.date(2024, 3, 2)"},
      {"date(9999, 12, 31) + D(days=1)", "OverflowError: date value out of range"},
      {"date(1, 1, 1) - D(microseconds=1)", "datetime.date(1, 1, 1)"},
      {"date(1, 1, 1) + D(microseconds=-1)", "OverflowError: date value out of range"},
      {"date(2024, 12, 31) + D(days=1)", "datetime.date(2025, 1, 1)"},
      {"date(2024, 1, 1) + D(days=-1)", "datetime.date(2023, 12, 31)"},
      {"date(2024, 5, 17) - D(days=10000)", "datetime.date(1996, 12, 30)"},
      {"D(days=1) - datetime(2024, 1, 1)",
       "TypeError: unsupported operand type(s) for -: 'datetime.timedelta' and 'datetime.datetime'"},
      {"D(days=1) - date(2024, 1, 1)",
       "TypeError: unsupported operand type(s) for -: 'datetime.timedelta' and 'datetime.date'"},
      {"datetime(2024, 1, 1) + datetime(2024, 1, 1)",
       "TypeError: unsupported operand type(s) for +: 'datetime.datetime' and 'datetime.datetime'"},
      {"datetime(2024, 1, 1) + date(2024, 1, 1)",
       "TypeError: unsupported operand type(s) for +: 'datetime.datetime' and 'datetime.date'"},
      {"datetime(2024, 1, 1) + 1", "TypeError: unsupported operand type(s) for +: 'datetime.datetime' and 'int'"},
      {"datetime(2024, 1, 1) - 1", "TypeError: unsupported operand type(s) for -: 'datetime.datetime' and 'int'"},
      {"1 + datetime(2024, 1, 1)", "TypeError: unsupported operand type(s) for +: 'int' and 'datetime.datetime'"},
      {"1 - datetime(2024, 1, 1)", "TypeError: unsupported operand type(s) for -: 'int' and 'datetime.datetime'"},
      {"date(2024, 1, 1) + time(1)",
       "TypeError: unsupported operand type(s) for +: 'datetime.date' and 'datetime.time'"},
      {"D(1) + time(1)", "TypeError: unsupported operand type(s) for +: 'datetime.timedelta' and 'datetime.time'"},
      {"D(1) + 1.5", "TypeError: unsupported operand type(s) for +: 'datetime.timedelta' and 'float'"},
      {"D(1) + D(seconds=-1)", "datetime.timedelta(seconds=86399)"},
      {"D(999999999) + D(1)", "OverflowError: days=1000000000; must have magnitude <= 999999999"},
      {"D(-999999999) - D(1)", "OverflowError: days=-1000000000; must have magnitude <= 999999999"},
      {"datetime(2024, 1, 1) - datetime(2023, 1, 1, 0, 0, 0, 1)",
       "datetime.timedelta(days=364, seconds=86399, microseconds=999999)"},
      {"datetime(2024, 1, 1, tzinfo=tz) - datetime(2024, 1, 1, tzinfo=timezone.utc)",
       "datetime.timedelta(days=-1, seconds=66600)"},
      {"datetime(2024, 1, 1) - datetime(2024, 1, 1, tzinfo=tz)",
       "TypeError: unsupported operand type(s) for -: 'datetime.datetime' and 'datetime.datetime'"},
      {"date(2024, 1, 1) - date(2023, 1, 1)", "datetime.timedelta(days=365)"},
      {"datetime.strptime('2024-01-05 23:59:60', '%Y-%m-%d %H:%M:%S') + D(seconds=1)",
       "datetime.datetime(2024, 1, 6, 0, 0, 1)"},
      {"datetime.strptime('2024-12-31 23:59:60.5', '%Y-%m-%d %H:%M:%S.%f') - D(microseconds=1)",
       "datetime.datetime(2025, 1, 1, 0, 0, 0, 499999)"},
      {"datetime(2024, 1, 1) + R()", "TypeError: unsupported operand type(s) for +: 'datetime.datetime' and 'R'"},
  };
  for (const auto& [expr, shown] : cases) {
    testing::RunHarness h;
    // The lambda delays the expression until shown calls it inside its try block; evaluated as a
    // plain argument, a failing expression would raise before shown could catch it.
    const testing::RunOutcome out = h.run(kPrelude + prelude + "print(shown(lambda: " + expr + "))");
    // print ends its output with a newline, so the expected text needs one too. The summary is
    // streamed because it tells how the run ended when nothing was printed.
    EXPECT_EQ(out.printed, shown + "\n") << expr << "\n" << out.summary();
  }
}

// The same operators as statements in a loop and a function, where each
// result replaces the one before it, and in their in-place forms.
TEST(DatePrograms, SumsAndDifferencesInLoops) {
  // ys collects strings, so each entry keeps the value x had at that moment. Every pass moves x on
  // by 60 - 30 + 45 = 75 minutes: the first starts at 22:00, the second at 23:15, which crosses
  // into February and back over midnight, and the third at 00:30. The function f is called with a
  // datetime and then with a date, so the same operators inside it must handle both kinds in one
  // run.
  expect_dated({
      {"x = datetime(2024, 1, 31, 22)\n"
       "ys = []\n"
       "for i in range(3):\n"
       "    x = x + timedelta(hours=1)\n"
       "    ys.append(str(x))\n"
       "    x -= timedelta(minutes=30)\n"
       "    ys.append(str(x))\n"
       "    x += timedelta(minutes=45)\n"
       "ys",
       "ok ['2024-01-31 23:00:00', '2024-01-31 22:30:00', '2024-02-01 00:15:00', '2024-01-31 23:45:00', "
       "'2024-02-01 01:30:00', '2024-02-01 01:00:00']"},
      {"def f(d, t):\n"
       "    return [str(d + t), str(d - t), str(t + d), repr(t + t), repr(t - t)]\n"
       "f(datetime(2024, 2, 29, 23, 59, 59, 999999), timedelta(microseconds=1)) + "
       "f(date(2024, 2, 29), timedelta(days=1))",
       "ok ['2024-03-01 00:00:00', '2024-02-29 23:59:59.999998', '2024-03-01 00:00:00', "
       "'datetime.timedelta(microseconds=2)', 'datetime.timedelta(0)', '2024-03-01', '2024-02-28', '2024-03-01', "
       "'datetime.timedelta(days=2)', 'datetime.timedelta(0)']"},
  });
}

// Every aware datetime copies its zone's name: the copies count against the
// run's memory limit.
TEST(DatePrograms, ZoneNameCopiesAreCharged) {
  testing::RunHarness h;
  // 64 MiB is 67108864 bytes. One shared name of 1000000 characters would fit easily, but the 200
  // kept datetimes need about 200000000 bytes for their copies, so the run can fail only if those
  // copies are counted.
  h.memory_limit(64 * 1024 * 1024);
  // The list keeps the sums alive; if they were released one by one, their names would not add up
  // to the limit. Each sum is a new aware datetime, so results of arithmetic are charged and not
  // just constructed values. Without the limit the script would end with 200.
  const auto out = h.run(kPrelude +
                         "tz = timezone(timedelta(hours=1), 'x' * 1000000)\n"
                         "kept = [datetime(2020, 1, 1, tzinfo=tz) + timedelta(i) for i in range(200)]\n"
                         "len(kept)");
  // rfind with position 0 can match only at the start, which makes this a prefix test: the error
  // kind and the opening words are fixed, and the rest of the message is left open.
  EXPECT_EQ(out.error_text().rfind("MemoryError: memory limit exceeded", 0), 0u) << out.summary();
}

}  // namespace
}  // namespace jeq::interp
