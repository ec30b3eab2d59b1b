// The class-level calls of the date types: date.fromisoformat,
// datetime.fromisoformat, time.fromisoformat and datetime.strptime parse
// text; date.today and datetime.now end the call with their OS call, for
// the host holds the only clock. The pack is released on every path.
#include <array>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/native_packs.h"
#include "interp/args/records.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/types/dates/dates.h"
#include "interp/types/dates/parse.h"
#include "interp/types/kinds.h"
#include "interp/value/os_call.h"
#include "interp/vm/attrs.h"

namespace jeq::interp::types {
namespace {

using Answer = Result<CallResult, RunError>;

// The str arguments of a parsing call: exactly `n` positional values and no
// keywords; each a str, the first bad one reported after all are read.
using ParseTexts = std::array<std::string, 2>;
// The count is checked before any value is read, and `n` can be at most 2, the size of ParseTexts.
// With `n` of 1 the second text stays empty.
Result<ParseTexts, RunError> parse_args(Vm& vm, ArgValues args, std::string_view label, size_t n,
                                        std::string_view short_name) {
  Heap& heap = vm.heap();
  // Read before the pack is released, since the error message still needs the number.
  const size_t given = args.positional_count();
  if (args.has_keywords() || given != n) {
    release_args(heap, args);
    return err(exact_arg_count_error(label, n, given));
  }
  ParseTexts texts;
  bool all_str = true;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::string_view> t = str_text(args.positional_at(i), heap, vm.interns());
    if (!t) {
      all_str = false;
      break;
    }
    // Copies the text, because the view may not outlive the pack, which is released before any
    // parsing starts.
    texts[i] = *t;
  }
  release_args(heap, args);
  if (!all_str) return err(exc_error(ExcType::TypeError, std::string(short_name) + ": argument must be str"));
  return texts;
}

RunError invalid_isoformat(const std::string& text) {
  return exc_error(ExcType::ValueError, "Invalid isoformat string: '" + text + "'");
}

// Two parsers are tried in turn, and a text that neither reads gets the same ValueError as one
// that reads as a date but fails the check of its fields.
Answer date_fromisoformat(Vm& vm, ArgValues args) {
  auto texts = parse_args(vm, std::move(args), "date.fromisoformat", 1, "fromisoformat");
  JEQ_TRY(texts);
  const std::string& text = (*texts)[0];
  std::optional<calendar::CivilDate> d;
  // An ISO date such as 2024-01-15 has ten characters, so a longer text goes straight to the
  // timestamp parser; a short one gets there only when the first parser fails.
  if (text.size() <= 10) d = parse_iso_date(text);
  if (!d) d = parse_timestamp_date(text);
  if (!d) return err(invalid_isoformat(text));
  auto made = Date::new_checked(d->year, d->month, d->day);
  if (!made.ok()) return err(invalid_isoformat(text));
  return call_answer(vm.heap().new_object(*made));
}

// A date alone or a date, separator and time is tried first, then the whole text as a timestamp.
// In 2024-01-15T10:30 the date fills positions 0 to 9, the separator is at 10 and the time parser
// gets 10:30.
Answer datetime_fromisoformat(Vm& vm, ArgValues args) {
  auto texts = parse_args(vm, std::move(args), "datetime.fromisoformat", 1, "fromisoformat");
  JEQ_TRY(texts);
  const std::string& text = (*texts)[0];
  std::optional<calendar::CivilDate> d = parse_iso_date(text);
  IsoTime t;
  bool matched = false;
  if (d && text.size() == 10) {
    matched = true;
  } else if (d && text.size() > 10 && (text[10] == 'T' || text[10] == 't' || text[10] == ' ' || text[10] == '_')) {
    if (std::optional<IsoTime> parsed = parse_iso_time(std::string_view(text).substr(11))) {
      t = *parsed;
      matched = true;
    }
  }
  // The timestamp parser's answer replaces the date read above, even a good one, so a readable
  // date followed by an unreadable time is not accepted on the strength of the date alone.
  if (!matched) {
    d = parse_timestamp_date(text);
    t = IsoTime{};
  }
  if (!d) return err(invalid_isoformat(text));
  std::optional<TimeZone> zone;
  // The offset is carried as a zone without a name, and no timezone object is made: the id passed
  // below is empty.
  if (t.offset) zone = TimeZone{*t.offset, std::nullopt};
  auto made = DateTime::new_checked(vm.heap(), d->year, d->month, d->day, t.hour, t.minute, t.second,
                                    static_cast<int32_t>(t.microsecond), std::move(zone), std::nullopt);
  if (!made.ok()) {
    // An uncatchable error must reach the caller as it is. Any other failure is turned into the
    // isoformat ValueError, whatever field caused it.
    if (made.error().kind() == RunErrorKind::UncatchableExc) return err(made.take_error());
    return err(invalid_isoformat(text));
  }
  return call_answer(vm.heap().new_object(std::move(*made)));
}

Answer time_fromisoformat(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto texts = parse_args(vm, std::move(args), "time.fromisoformat", 1, "fromisoformat");
  JEQ_TRY(texts);
  const std::optional<IsoTime> t = parse_iso_time((*texts)[0]);
  if (!t) return err(invalid_isoformat((*texts)[0]));
  // The fields are judged before a zone is allocated, so a bad time leaves no zone object behind.
  // Their error is passed on as it is, not reworded as an isoformat error.
  auto fields = Time::validate_fields(t->hour, t->minute, t->second, static_cast<int32_t>(t->microsecond), 0);
  JEQ_TRY(fields);
  if (!t->offset) return call_answer(heap.new_object(*fields));
  auto zone = TimeZone::new_checked(*t->offset, std::nullopt);
  JEQ_TRY(zone);
  auto tz = TimeZone::new_value(heap, std::move(*zone));
  JEQ_TRY(tz);
  fields->tzinfo = tz->as_ref();  // the zone's new reference passes to the time
  return call_answer(heap.new_object(*fields));
}

// The format is rewritten once and the text parsed against it, with a second try, the flag off,
// only when the first finds no match. The result carries a date and a time of day but sets no
// zone.
Answer datetime_strptime(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  auto texts = parse_args(vm, std::move(args), "datetime.strptime", 2, "strptime");
  JEQ_TRY(texts);
  const std::string& text = (*texts)[0];
  const std::string& format = (*texts)[1];
  // Asked before the rewrite makes its string: a format of 100 bytes is estimated at 200.
  JEQ_TRY(check_allocation_estimate(heap, format.size() * 2));
  const std::string rewritten = strptime_rewrite(format);
  std::optional<ParsedDateTime> p = strptime_parse(text, rewritten, true);
  if (!p) p = strptime_parse(text, rewritten, false);
  if (!p) {
    return err(exc_error(ExcType::ValueError, "time data '" + text + "' does not match format '" + format + "'"));
  }
  // The datetime below is filled in directly, without DateTime::new_checked, so the year is judged
  // here: 1 and 9999 pass, 0 and 10000 fail.
  if (p->year < 1 || p->year > 9999) return err(exc_error(ExcType::ValueError, "year is out of range"));
  const calendar::CivilDate c = calendar::from_day_number(p->day);
  DateTime dt;
  dt.date = Date{c.year, c.month, c.day};
  dt.seconds = p->seconds;
  dt.nanoseconds = p->nanoseconds;
  return call_answer(heap.new_object(std::move(dt)));
}

// Checks its argument and then answers with a request for the host, not with a datetime.
Answer datetime_now(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<1> bound(kDateTimeNowSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // A missing tz is treated as None. The owner holds the value through the checks below, whichever
  // of them returns.
  OwnedValue tz(heap, bound.take(0).value_or(Value::none()));
  // Deferred binding errors win over a tz of the wrong type, which is only looked at afterwards.
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  auto zone = check_tzinfo_arg(vm, tz.get());
  JEQ_TRY(zone);
  OsZoneArgs request;
  // Only the offset and name go into the request, not the heap id, so it does not depend on the
  // timezone object after tz is let go. For None the zone stays unset.
  if (zone->zone) request.zone = OsZoneArgs::Zone{zone->zone->offset_seconds, zone->zone->name};
  return CallResult(call::OsCall{OsFunctionCall::make(OsFunction::DateTimeNow, std::move(request))});
}

Answer date_today(Vm& vm, ArgValues args) {
  JEQ_TRY(check_no_args(std::move(args), "date.today", vm.heap()));
  return CallResult(call::OsCall{OsFunctionCall::make(OsFunction::DateToday, OsNoArgs{})});
}

}  // namespace

// Each name is tested before the pack is moved from, so the paths that fall through to the end
// leave `args` whole for the caller. A new call has to keep that order.
Result<std::optional<CallResult>, RunError> date_type_call_attr(Vm& vm, TypeCode type, const AttrName& name,
                                                                ArgValues& args) {
  // Wraps a call's answer so that it differs from the empty optional at the end, which means no
  // such call; errors pass through.
  auto answer = [](Answer a) -> Result<std::optional<CallResult>, RunError> {
    JEQ_TRY(a);
    return std::optional<CallResult>(std::move(*a));
  };
  const bool iso = attr_is(name, StaticString::Fromisoformat);
  switch (type) {
    case TypeCode::Date:
      if (iso) return answer(date_fromisoformat(vm, std::move(args)));
      if (attr_is(name, StaticString::Today)) return answer(date_today(vm, std::move(args)));
      break;
    case TypeCode::DateTime:
      if (iso) return answer(datetime_fromisoformat(vm, std::move(args)));
      if (attr_is(name, StaticString::Strptime)) return answer(datetime_strptime(vm, std::move(args)));
      if (attr_is(name, StaticString::Now)) return answer(datetime_now(vm, std::move(args)));
      break;
    case TypeCode::Time:
      if (iso) return answer(time_fromisoformat(vm, std::move(args)));
      break;
    default: break;
  }
  return std::optional<CallResult>();
}

}  // namespace jeq::interp::types
