/*
 * Turns date and time text into calendar values by two separate routes. The ISO and timestamp
 * functions read bytes at fixed places or in one pass and refuse whatever does not fit. The
 * strptime route works in stages: strptime_rewrite changes the "%f" forms of a format, Parser
 * walks that format and the text together and records what it finds in a shared Fields, and
 * resolve_day and resolve_seconds then combine those fields. Range checks on a single field happen
 * while parsing; checks that need several fields, such as the length of a month, wait until the
 * parse has succeeded.
 */
#include "interp/types/dates/parse.h"

#include "interp/types/dates/strftime.h"

namespace jeq::interp {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Exactly n digits at `pos`.
std::optional<int32_t> fixed_digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return std::nullopt;
  int32_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!is_digit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<calendar::CivilDate> parse_iso_date(std::string_view text) {
  // The length test comes first because the separators are then read by index.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = fixed_digits(text, 0, 4);
  const auto month = fixed_digits(text, 5, 2);
  const auto day = fixed_digits(text, 8, 2);
  // The month must be known to lie in 1..12 before the next line passes it to month_length.
  if (!year || !month || !day || *month < 1 || *month > 12) return std::nullopt;
  if (*day < 1 || *day > calendar::month_length(*month, *year)) return std::nullopt;
  return calendar::CivilDate{*year, static_cast<uint8_t>(*month), static_cast<uint8_t>(*day)};
}

std::optional<IsoTime> parse_iso_time(std::string_view s) {
  IsoTime t;
  const auto hour = fixed_digits(s, 0, 2);
  const auto minute = fixed_digits(s, 3, 2);
  // Two digits found at position 3 prove that the text has at least five bytes, so reading s[2] is
  // within bounds once the first two tests have passed.
  if (!hour || !minute || s[2] != ':' || *hour > 23 || *minute > 59) return std::nullopt;
  t.hour = static_cast<uint8_t>(*hour);
  t.minute = static_cast<uint8_t>(*minute);
  size_t pos = 5;
  if (pos < s.size() && s[pos] == ':') {
    const auto second = fixed_digits(s, pos + 1, 2);
    if (!second || *second > 59) return std::nullopt;
    t.second = static_cast<uint8_t>(*second);
    pos += 3;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      size_t n = 0;
      uint32_t frac = 0;
      while (pos < s.size() && is_digit(s[pos])) {
        // A seventh digit is refused rather than cut off, which also keeps frac below 1000000.
        if (++n > 6) return std::nullopt;
        frac = frac * 10 + static_cast<uint32_t>(s[pos++] - '0');
      }
      if (n == 0) return std::nullopt;
      // Scales a short fraction up to microseconds: ".5" has n = 1 and frac = 5, and five more
      // factors of ten give 500000.
      for (size_t i = n; i < 6; ++i) frac *= 10;
      t.microsecond = frac;
    }
  }
  // Without a zone the offset stays empty, which callers can tell apart from the 0 that "Z" gives.
  if (pos == s.size()) return t;
  const std::string_view zone = s.substr(pos);
  if (zone == "Z" || zone == "z") {
    t.offset = 0;
    return t;
  }
  int32_t sign = 0;
  size_t at = 0;
  if (zone[0] == '+' || zone[0] == '-') {
    sign = zone[0] == '+' ? 1 : -1;
    at = 1;
  } else if (zone.substr(0, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
    sign = -1;
    at = 3;
  } else {
    return std::nullopt;
  }
  const auto oh = fixed_digits(zone, at, 2);
  if (!oh) return std::nullopt;
  at += 2;
  // The colon is optional, so "+05:30" and "+0530" both give 19800, and "-05:30" gives -19800.
  if (at < zone.size() && zone[at] == ':') ++at;
  const auto om = fixed_digits(zone, at, 2);
  // The minutes must end the text exactly; anything after them is refused.
  if (!om || at + 2 != zone.size() || *oh > 23 || *om > 59) return std::nullopt;
  t.offset = sign * (*oh * 3600 + *om * 60);
  return t;
}

std::optional<calendar::CivilDate> parse_timestamp_date(std::string_view s) {
  size_t pos = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    pos = 1;
  }
  if (pos == s.size()) return std::nullopt;
  // Wider than 64 bits so that the magnitude of INT64_MIN, which is one more than INT64_MAX, can
  // be held before the sign is applied.
  __int128 v = 0;
  for (; pos < s.size(); ++pos) {
    if (!is_digit(s[pos])) return std::nullopt;
    v = v * 10 + (s[pos] - '0');
    // Checked after each digit, so a long run of digits stops here instead of overflowing v. The
    // limit leaves room for a negative value; a positive one of the same magnitude is refused
    // after the loop.
    if (v > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
  }
  if (negative) v = -v;
  if (v < INT64_MIN || v > INT64_MAX) return std::nullopt;
  const __int128 magnitude = v < 0 ? -v : v;
  // The unit depends on magnitude alone: 1704067200 is read as seconds and 1704067200000 as
  // milliseconds, and both give 2024-01-01. A small count of milliseconds is therefore taken as
  // seconds: 86400000 is day 1000 after the epoch.
  const __int128 unit = magnitude <= 20000000000 ? 86400 : 86400000;
  // The remainder must be zero, so the division below is exact for negative counts too and needs
  // no rounding down.
  if (v % unit != 0) return std::nullopt;
  const __int128 day = calendar::kEpochDay + v / unit;
  // Compared while still wide, so the cast to int32_t below sees a day within the calendar's
  // range.
  if (day < calendar::day_number(0, 1, 1) || day > calendar::kMaxDay) return std::nullopt;
  return calendar::from_day_number(static_cast<int32_t>(day));
}

// Directives are consumed in pairs, so in "%%f" the second "%" belongs to the first and the "f"
// stays a literal. "%S.%f" becomes "%S%.f", while "%S%f" becomes "%S%6f", which demands exactly
// six digits.
std::string strptime_rewrite(std::string_view format) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A lone "%" at the end is copied as it is; Parser::run refuses it later.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    const char d = format[++i];
    if (d == 'f') {
      if (!out.empty() && out.back() == '.') {
        out.back() = '%';
        out += ".f";
      } else {
        out += "%6f";
      }
    } else {
      out += '%';
      out += d;
    }
  }
  return out;
}

namespace {

// What the directives of one parse found.
struct Fields {
  std::optional<int32_t> year, century, year2, month, day, yday, weekday;  // weekday: Monday 0
  std::optional<int32_t> iso_year, iso_year2, iso_week;
  std::optional<int32_t> hour, hour12, minute, second;
  std::optional<bool> pm;
  std::optional<int64_t> timestamp;
  uint32_t nanoseconds = 0;
};

// Matches text against a format from left to right without backtracking. pos_ is the next unread
// byte of the text, shared by the helpers below; a failure may leave pos_ advanced and some fields
// filled, so the caller must discard both.
class Parser {
 public:
  Parser(std::string_view text, Fields& f) : s_(text), f_(f) {}

  bool run(std::string_view format) {
    size_t i = 0;
    while (i < format.size()) {
      const char c = format[i];
      // A run of whitespace in the format counts as one request, met by one or more whitespace
      // characters of any kind in the text.
      if (is_space(c)) {
        while (i < format.size() && is_space(format[i])) ++i;
        if (!spaces()) return false;
        continue;
      }
      ++i;
      if (c != '%') {
        if (pos_ >= s_.size() || s_[pos_] != c) return false;
        ++pos_;
        continue;
      }
      if (i == format.size()) return false;
      const std::string_view rest = format.substr(i);
      // Fraction forms are tried before the modifiers and letters, because they start with a dot
      // or a digit and span several format bytes.
      if (const size_t used = fraction(rest)) {
        if (used == SIZE_MAX) return false;
        i += used;
        continue;
      }
      char d = format[i++];
      // Padding modifiers are accepted and ignored: "%-d" reads the same text as "%d".
      if (d == '-' || d == '_' || d == '0') {
        if (i == format.size()) return false;
        d = format[i++];
      }
      // "%:z" is handled as "%z", since offset() already takes the colon as optional.
      if (d == ':') {
        if (i == format.size() || format[i] != 'z') return false;
        ++i;
        d = 'z';
      }
      if (!directive(d)) return false;
    }
    return pos_ == s_.size();
  }

 private:
  bool spaces() {
    const size_t start = pos_;
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
    return pos_ > start;
  }

  // One to `max` digits, within lo..hi.
  std::optional<int32_t> number(size_t min, size_t max, int32_t lo, int32_t hi) {
    size_t n = 0;
    int64_t v = 0;
    while (n < max && pos_ < s_.size() && is_digit(s_[pos_])) {
      v = v * 10 + (s_[pos_++] - '0');
      ++n;
    }
    if (n < min || v < lo || v > hi) return std::nullopt;
    return static_cast<int32_t>(v);
  }
  // Allows one leading blank in place of a tens digit, so both " 5" and "5" give 5.
  std::optional<int32_t> padded(int32_t lo, int32_t hi) {
    if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    return number(1, 2, lo, hi);
  }

  // A full name or its first three letters, ASCII case aside.
  std::optional<int32_t> name(const char* const* names, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
      const std::string_view full = names[k];
      // The full name is tried before its short form; otherwise "March" would match as "Mar" and
      // leave "ch" unread.
      for (size_t len : {full.size(), size_t{3}}) {
        if (pos_ + len > s_.size()) continue;
        bool same = true;
        for (size_t j = 0; j < len && same; ++j) same = lower(s_[pos_ + j]) == lower(full[j]);
        if (same) {
          pos_ += len;
          return k;
        }
      }
    }
    return std::nullopt;
  }

  // The digits of a fraction: the first nine count.
  bool fraction_digits(size_t min, size_t max) {
    size_t n = 0;
    uint32_t v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_]) && n < max) {
      // Digits past the ninth are consumed but not added, which keeps v below 10^9 and drops
      // precision finer than a nanosecond.
      if (n < 9) v = v * 10 + static_cast<uint32_t>(s_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min) return false;
    // Scales to nanoseconds: "123" has n = 3, and six more factors of ten give 123000000.
    for (size_t k = n; k < 9; ++k) v *= 10;
    f_.nanoseconds = v;
    return true;
  }

  // "%.f" and its kin after the "%": the format bytes used, 0 when this is
  // no fraction form, SIZE_MAX when the text does not match.
  size_t fraction(std::string_view rest) {
    const bool dot = rest[0] == '.';
    const std::string_view r = dot ? rest.substr(1) : rest;
    if (dot && !r.empty() && r[0] == 'f') {
      // The whole fraction is optional for "%.f": if no dot with a digit after it comes next,
      // nothing is consumed and the form still succeeds.
      if (pos_ + 1 < s_.size() && s_[pos_] == '.' && is_digit(s_[pos_ + 1])) {
        ++pos_;
        fraction_digits(1, SIZE_MAX);
      }
      return 2;
    }
    if (r.size() >= 2 && (r[0] == '3' || r[0] == '6' || r[0] == '9') && r[1] == 'f') {
      if (dot) {
        if (pos_ >= s_.size() || s_[pos_] != '.') return SIZE_MAX;
        ++pos_;
      }
      const size_t n = static_cast<size_t>(r[0] - '0');
      // The sized forms need exactly that many digits, so "%3f" fails on "12" and leaves the
      // fourth digit of "1234" for what follows.
      if (!fraction_digits(n, n)) return SIZE_MAX;
      return dot ? 3 : 2;
    }
    return 0;
  }

  // Checks the form of an offset and moves past it without recording it, so the parsed day and
  // time are those written in the text, not shifted to UTC.
  bool offset() {
    if (pos_ >= s_.size() || (s_[pos_] != '+' && s_[pos_] != '-')) return false;
    ++pos_;
    if (!number(2, 2, 0, 99)) return false;
    if (pos_ < s_.size() && s_[pos_] == ':') ++pos_;
    return number(2, 2, 0, 59).has_value();
  }

  bool timestamp() {
    bool negative = false;
    if (pos_ < s_.size() && s_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    size_t n = 0;
    int64_t v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      // The count is built as a positive number, and a digit that would carry it past int64_t
      // makes the match fail.
      if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, s_[pos_] - '0', &v)) return false;
      ++pos_;
      ++n;
    }
    if (n == 0) return false;
    f_.timestamp = negative ? -v : v;
    return true;
  }

  template <class T>
  static bool store(std::optional<T>& slot, std::optional<T> v) {
    if (!v) return false;
    slot = v;
    return true;
  }

  bool directive(char d) {
    switch (d) {
      case 'Y': return store(f_.year, number(4, 4, 0, 9999));
      case 'C': return store(f_.century, number(1, 2, 0, 99));
      case 'y': return store(f_.year2, number(1, 2, 0, 99));
      case 'm': return store(f_.month, number(1, 2, 1, 12));
      case 'd': return store(f_.day, number(1, 2, 1, 31));
      case 'e': return store(f_.day, padded(1, 31));
      case 'j': return store(f_.yday, number(1, 3, 1, 366));
      case 'b':
      case 'h':
      case 'B': {
        auto m = name(kMonthNames, 12);
        // Names are indexed from 0 but months are stored from 1, as "%m" stores them.
        return store(f_.month, m ? std::optional<int32_t>(*m + 1) : std::nullopt);
      }
      case 'a':
      case 'A': return store(f_.weekday, name(kWeekdayNames, 7));
      case 'w': {
        auto w = number(1, 1, 0, 6);
        // Moves from Sunday 0 to Monday 0: Sunday gives (0 + 6) % 7 = 6 and Monday gives (1 + 6) %
        // 7 = 0.
        return store(f_.weekday, w ? std::optional<int32_t>((*w + 6) % 7) : std::nullopt);
      }
      case 'u': {
        auto u = number(1, 1, 1, 7);
        return store(f_.weekday, u ? std::optional<int32_t>(*u - 1) : std::nullopt);
      }
      case 'U':
      // These week numbers are checked for range and then dropped; they take no part in finding
      // the day. The quarter below is treated the same way.
      case 'W': return number(1, 2, 0, 53).has_value();
      case 'G': return store(f_.iso_year, number(4, 4, 0, 9999));
      case 'g': return store(f_.iso_year2, number(1, 2, 0, 99));
      case 'V': return store(f_.iso_week, number(1, 2, 1, 53));
      case 'q': return number(1, 1, 1, 4).has_value();
      case 'D':
      case 'x': return run("%m/%d/%y");
      case 'F': return run("%Y-%m-%d");
      case 'v': return run("%e-%b-%Y");
      case 'H': return store(f_.hour, number(1, 2, 0, 23));
      case 'k': return store(f_.hour, padded(0, 23));
      case 'I': return store(f_.hour12, number(1, 2, 1, 12));
      case 'l': return store(f_.hour12, padded(1, 12));
      case 'p':
      case 'P': {
        static const char* const kHalves[2] = {"AM", "PM"};
        for (int k = 0; k < 2; ++k) {
          if (pos_ + 2 <= s_.size() && lower(s_[pos_]) == lower(kHalves[k][0]) && lower(s_[pos_ + 1]) == 'm') {
            pos_ += 2;
            f_.pm = k == 1;
            return true;
          }
        }
        return false;
      }
      case 'M': return store(f_.minute, number(1, 2, 0, 59));
      // Second 60 is let through for a leap second and folded into second 59 when the result is
      // built.
      case 'S': return store(f_.second, number(1, 2, 0, 60));
      case 'R': return run("%H:%M");
      case 'T':
      case 'X': return run("%H:%M:%S");
      case 'r': return run("%I:%M:%S %p");
      case 'c': return run("%a %b %e %H:%M:%S %Y");
      case 's': return timestamp();
      case 'z': return offset();
      case 't':
      case 'n': return spaces();
      case '%':
        if (pos_ >= s_.size() || s_[pos_] != '%') return false;
        ++pos_;
        return true;
      default: return false;  // %Z, %+ and every unknown letter
    }
  }

  std::string_view s_;
  Fields& f_;
  size_t pos_ = 0;
};

// The pivot lies between 68 and 69: 68 gives 2068 and 69 gives 1969.
int32_t two_digit_year(int32_t y) { return y + (y < 69 ? 2000 : 1900); }

// A four-digit year wins over the split forms. A century counts only together with a two-digit
// year: 19 and 85 give 1985.
std::optional<int32_t> resolve_year(const Fields& f) {
  if (f.year) return f.year;
  if (f.century && f.year2) return *f.century * 100 + *f.year2;
  if (f.year2) return two_digit_year(*f.year2);
  return std::nullopt;
}

// Picks the first complete source in a fixed order: year, month and day; year and day of year; ISO
// year, week and weekday; then the timestamp. Weekday and day of year are afterwards checked
// against the result, whichever source gave it.
std::optional<int32_t> resolve_day(const Fields& f) {
  const std::optional<int32_t> year = resolve_year(f);
  std::optional<int32_t> n;
  if (year && f.month && f.day) {
    // "%d" accepts up to 31 on its own, so a date such as 30 February is caught here, once month
    // and year are both known.
    if (*f.day > calendar::month_length(*f.month, *year)) return std::nullopt;
    n = calendar::day_number(*year, *f.month, *f.day);
  } else if (year && f.yday) {
    if (*f.yday > (calendar::is_leap(*year) ? 366 : 365)) return std::nullopt;
    n = calendar::day_number(*year, 1, 1) + *f.yday - 1;
  } else if ((f.iso_year || f.iso_year2) && f.iso_week && f.weekday) {
    const int32_t iso_year = f.iso_year ? *f.iso_year : two_digit_year(*f.iso_year2);
    // Fields count weekdays from Monday 0 while the ISO week date counts from Monday 1, hence the
    // added one.
    n = calendar::iso_week_day_number(iso_year, *f.iso_week, *f.weekday + 1);
  } else if (f.timestamp) {
    const int64_t day =
        calendar::kEpochDay + (*f.timestamp >= 0 ? *f.timestamp / 86400 : -((-*f.timestamp + 86399) / 86400));
    if (day < INT32_MIN / 2 || day > INT32_MAX / 2) return std::nullopt;
    n = static_cast<int32_t>(day);
  }
  if (!n) return std::nullopt;
  // Text that contradicts itself is refused: 2024-01-01 is a Monday, so naming it Tuesday gives no
  // match.
  if (f.weekday && calendar::weekday_of_day_number(*n) != *f.weekday) return std::nullopt;
  if (f.yday && calendar::day_of_year(calendar::from_day_number(*n)) != *f.yday) return std::nullopt;
  return n;
}

std::optional<uint32_t> resolve_seconds(const Fields& f) {
  // The timestamp supplies the time of day when no hour was parsed; otherwise the clock fields
  // decide.
  if (f.timestamp && !f.hour && !f.hour12) {
    // The double remainder keeps the result in 0..86399: for -1 it gives 86399, which is 23:59:59
    // of the previous day and agrees with the rounding in resolve_day.
    const int64_t rest = ((*f.timestamp % 86400) + 86400) % 86400;
    return static_cast<uint32_t>(rest);
  }
  std::optional<int32_t> hour = f.hour;
  // A 12-hour value needs its half of the day. The remainder turns 12 into 0 first, so 12 AM is
  // hour 0 and 12 PM is hour 12.
  if (!hour && f.hour12 && f.pm) hour = *f.hour12 % 12 + (*f.pm ? 12 : 0);
  if (!hour || !f.minute) return std::nullopt;
  return static_cast<uint32_t>(*hour * 3600 + *f.minute * 60 + std::min(f.second.value_or(0), 59));
}

}  // namespace

std::optional<ParsedDateTime> strptime_parse(std::string_view text, std::string_view format, bool with_time) {
  Fields f;
  Parser p(text, f);
  if (!p.run(format)) return std::nullopt;
  const std::optional<int32_t> day = resolve_day(f);
  // A day is required even when the format holds time directives alone.
  if (!day) return std::nullopt;
  ParsedDateTime out;
  out.day = *day;
  out.year = calendar::from_day_number(*day).year;
  // Time fields are still matched against the text in this case, but their values are left out of
  // the result.
  if (!with_time) return out;
  const std::optional<uint32_t> seconds = resolve_seconds(f);
  if (!seconds) return std::nullopt;
  out.seconds = *seconds;
  out.nanoseconds = f.nanoseconds + (f.second == 60 ? 1000000000u : 0u);
  return out;
}

}  // namespace jeq::interp
