/*
 * Writes dates and times as text by walking a strftime format once. date_strftime copies a heap
 * value into plain FormatFields and calls format_strftime, which works out the day number and
 * weekday and starts a Formatter. The Formatter appends to the output as it goes and sends each
 * directive to the fraction, numeric or text handler; composite directives re-enter the same loop
 * with a fixed format. An unknown directive, or one that needs a time of day the value lacks,
 * returns false up to date_strftime, which raises ValueError.
 */
#include "interp/types/dates/strftime.h"

#include <cstdint>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/types/dates/dates.h"

namespace jeq::interp {

// Both tables are also read by the strptime parser, which accepts a full name or its first three
// letters, so order and spelling affect parsing as well as output. Months are indexed by month -
// 1.
const char* const kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kWeekdayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

namespace {

// Default keeps the fill character and width of the directive itself; the other values override
// them.
enum class Pad : uint8_t { Default, None, Space, Zero };

// Holds references to the caller's fields and output, so it must not outlive the call that made
// it. day_number and weekday must describe the same date as f.date.
struct Formatter {
  const FormatFields& f;
  std::string& out;
  int32_t day_number;
  int32_t weekday;  // Monday 0

  // n in at least `width` characters, padded with `fill` unless the
  // modifier says otherwise.
  void number(int64_t n, int width, char fill, Pad pad) {
    if (pad == Pad::None) width = 0;
    if (pad == Pad::Space) fill = ' ';
    if (pad == Pad::Zero) fill = '0';
    std::string digits = std::to_string(n < 0 ? -n : n);
    // The sign goes before the padding and is not counted in the width: -5 at width 4 with zeros
    // gives "-0005".
    if (n < 0) out += '-';
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), fill);
    out += digits;
  }
  void text(std::string_view s) { out += s; }
  void abbreviated(const char* name) { out.append(name, 3); }

  uint32_t hour() const { return f.seconds / 3600; }
  uint32_t minute() const { return f.seconds / 60 % 60; }
  // A leap second is second 59 with a fraction of a second or more.
  uint32_t second() const { return f.seconds % 60 + f.nanoseconds / 1000000000; }
  uint32_t fraction() const { return f.nanoseconds % 1000000000; }
  // Hours 0 and 12 both show as 12, so midnight is 12 AM and noon is 12 PM.
  uint32_t hour12() const { return hour() % 12 == 0 ? 12 : hour() % 12; }

  void fraction_digits(int digits) {
    uint32_t v = fraction();
    // Cuts digits off without rounding: 123456789 nanoseconds at three digits gives 123. The zero
    // fill then restores leading zeros, so 5000000 gives "005".
    for (int i = digits; i < 9; ++i) v /= 10;
    number(v, digits, '0', Pad::Default);
  }

  // The numeric directives; false for a letter that is not one.
  bool numeric(char c, Pad pad) {
    const calendar::CivilDate& d = f.date;
    // Counted from 0 for the week formulas below; "%j" adds the one back.
    const int32_t yday = calendar::day_of_year(d) - 1;
    switch (c) {
      case 'Y': number(d.year, 4, '0', pad); return true;
      case 'C': number(d.year / 100, 2, '0', pad); return true;
      case 'y': number(d.year % 100, 2, '0', pad); return true;
      case 'q': number((d.month - 1) / 3 + 1, 1, '0', pad); return true;
      case 'm': number(d.month, 2, '0', pad); return true;
      case 'd': number(d.day, 2, '0', pad); return true;
      case 'e': number(d.day, 2, ' ', pad); return true;
      case 'j': number(yday + 1, 3, '0', pad); return true;
      case 'w': number((weekday + 1) % 7, 1, '0', pad); return true;
      case 'u': number(weekday + 1, 1, '0', pad); return true;
      // Days before the first Sunday fall in week 0. Monday 2024-01-01 gives (0 + 7 - 1) / 7 = 0,
      // and Sunday 2024-01-07 gives (6 + 7 - 0) / 7 = 1.
      case 'U': number((yday + 7 - (weekday + 1) % 7) / 7, 2, '0', pad); return true;
      // The same count with weeks starting on Monday: 2024-01-01 is itself a Monday and gives (0 +
      // 7 - 0) / 7 = 1.
      case 'W': number((yday + 7 - weekday) / 7, 2, '0', pad); return true;
      // The ISO year can differ from the calendar year near its ends: 2024-12-30 belongs to week 1
      // of 2025.
      case 'G': number(calendar::iso_week(d).year, 4, '0', pad); return true;
      case 'g': number(calendar::iso_week(d).year % 100, 2, '0', pad); return true;
      case 'V': number(calendar::iso_week(d).week, 2, '0', pad); return true;
      default: break;
    }
    // Date directives have returned by now, so a value without a time of day fails on whatever is
    // left.
    if (!f.has_time) return false;
    switch (c) {
      case 'H': number(hour(), 2, '0', pad); return true;
      case 'k': number(hour(), 2, ' ', pad); return true;
      case 'I': number(hour12(), 2, '0', pad); return true;
      case 'l': number(hour12(), 2, ' ', pad); return true;
      case 'M': number(minute(), 2, '0', pad); return true;
      case 'S': number(second(), 2, '0', pad); return true;
      case 's': {
        const int64_t secs =
            (static_cast<int64_t>(day_number) - calendar::kEpochDay) * 86400 + f.seconds + f.nanoseconds / 1000000000;
        number(secs, 1, '0', pad);
        return true;
      }
      default: return false;
    }
  }

  bool is_numeric_letter(char c) const {
    // Must list the same letters as numeric(): one missing here would go to plain() instead and be
    // refused.
    static constexpr std::string_view kLetters = "YCyqmdejwuUWGgVHkIlMSs";
    return kLetters.find(c) != std::string_view::npos;
  }

  // The directives without a modifier; false for an unknown or impossible one.
  bool plain(char c) {
    const calendar::CivilDate& d = f.date;
    switch (c) {
      case 'b':
      case 'h': abbreviated(kMonthNames[d.month - 1]); return true;
      case 'B': text(kMonthNames[d.month - 1]); return true;
      case 'a': abbreviated(kWeekdayNames[weekday]); return true;
      case 'A': text(kWeekdayNames[weekday]); return true;
      case 'D':
      case 'x': return run("%m/%d/%y");
      case 'F': return run("%Y-%m-%d");
      case 'v': return run("%e-%b-%Y");
      case 't': out += '\t'; return true;
      case 'n': out += '\n'; return true;
      case '%': out += '%'; return true;
      default: break;
    }
    if (!f.has_time) return false;
    switch (c) {
      case 'p': text(hour() < 12 ? "AM" : "PM"); return true;
      case 'P': text(hour() < 12 ? "am" : "pm"); return true;
      case 'f': fraction_digits(9); return true;
      case 'R': return run("%H:%M");
      case 'T':
      case 'X': return run("%H:%M:%S");
      case 'r': return run("%I:%M:%S %p");
      case 'c': return run("%a %b %e %H:%M:%S %Y");
      default: return false;
    }
  }

  // The fraction forms after "%": ".f", ".3f", ".6f", ".9f", "3f", "6f",
  // "9f"; the count of format bytes used, 0 when none applies.
  size_t fraction_form(std::string_view rest) {
    const bool dot = !rest.empty() && rest[0] == '.';
    const std::string_view r = dot ? rest.substr(1) : rest;
    if (dot && !r.empty() && r[0] == 'f') {
      const uint32_t v = fraction();
      // A zero fraction writes nothing, not even the dot.
      if (v != 0) {
        out += '.';
        // Uses the shortest of three, six or nine digits that loses nothing: 500000000 gives
        // ".500" and 123456000 gives ".123456".
        fraction_digits(v % 1000000 == 0 ? 3 : v % 1000 == 0 ? 6 : 9);
      }
      return 2;
    }
    if (r.size() >= 2 && (r[0] == '3' || r[0] == '6' || r[0] == '9') && r[1] == 'f') {
      if (dot) out += '.';
      fraction_digits(r[0] - '0');
      return dot ? 3 : 2;
    }
    return 0;
  }

  bool run(std::string_view format) {
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i++];
      if (c != '%') {
        out += c;
        continue;
      }
      if (i == format.size()) return false;
      const std::string_view rest = format.substr(i);
      if ((rest[0] == '.' || rest[0] == '3' || rest[0] == '6' || rest[0] == '9')) {
        // Every fraction form needs a time of day, so a plain date refuses them before anything is
        // written.
        if (!f.has_time) return false;
        if (const size_t used = fraction_form(rest)) {
          i += used;
          continue;
        }
        return false;
      }
      Pad pad = Pad::Default;
      if (rest[0] == '-' || rest[0] == '_' || rest[0] == '0') {
        pad = rest[0] == '-' ? Pad::None : rest[0] == '_' ? Pad::Space : Pad::Zero;
        // Steps over the modifier; a format that ends right after it has no directive to apply it
        // to.
        if (++i == format.size()) return false;
      }
      const char d = format[i++];
      if (is_numeric_letter(d)) {
        if (!numeric(d, pad)) return false;
      } else if (pad != Pad::Default || !plain(d)) {
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// Appends to out. When it returns false, the text written before the failing directive is still
// there, and the caller should drop it.
bool format_strftime(const FormatFields& f, std::string_view format, std::string& out) {
  const int32_t n = calendar::day_number(f.date.year, f.date.month, f.date.day);
  Formatter fm{f, out, n, calendar::weekday_of_day_number(n)};
  return fm.run(format);
}

}  // namespace jeq::interp

namespace jeq::interp::types {

// strftime of a date, a datetime or a time: the value's fields through the
// formatter, never an offset or a zone name. A date has no time of day; a
// time sits on 1900-01-01.
Result<std::string, RunError> date_strftime(Heap& heap, const HeapObject& o, std::string_view format) {
  // Runs before any output is built, because a short format can expand into much longer text; the
  // estimate grows with the length of the format.
  JEQ_TRY(check_allocation_estimate(heap, format.size() * kStrftimeExpansion));
  FormatFields f;
  if (const Date* d = o.get<Date>()) {
    f.date = calendar::CivilDate{d->year, d->month, d->day};
  } else if (const DateTime* dt = o.get<DateTime>()) {
    f.date = calendar::CivilDate{dt->date.year, dt->date.month, dt->date.day};
    f.has_time = true;
    f.seconds = dt->seconds;
    f.nanoseconds = dt->nanoseconds;
  } else if (const Time* t = o.get<Time>()) {
    // Out-of-range parts here mean a broken internal rule, not bad user input, so this stops with
    // a fatal error instead of raising one.
    if (t->hour > 23 || t->minute > 59 || t->second > 59 || t->microsecond > 999999) {
      fatal("time components are validated on construction");
    }
    f.date = calendar::CivilDate{1900, 1, 1};
    f.has_time = true;
    f.seconds = uint32_t{t->hour} * 3600 + uint32_t{t->minute} * 60 + t->second;
    // Microseconds become nanoseconds; the check above keeps the product below 10^9, so a time
    // never shows second 60.
    f.nanoseconds = t->microsecond * 1000;
  } else {
    fatal("date_strftime: not a date, datetime or time");
  }
  std::string out;
  if (!format_strftime(f, format, out)) return err(exc_error(ExcType::ValueError, "Invalid format string"));
  return out;
}

}  // namespace jeq::interp::types
