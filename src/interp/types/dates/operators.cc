// The operators of the date and time kinds (declared in dates.h).
#include "base/fatal.h"
#include "interp/heap/date_hash.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/types/dates/dates.h"
#include "interp/value/calendar.h"

namespace jeq::interp::types {
namespace {

template <class T>
const T* payload_of(Heap& heap, const Value& v) {
  return v.is(ValueKind::Ref) ? heap.get(v.as_ref()).get<T>() : nullptr;
}

RunError date_range_error() { return exc_error(ExcType::OverflowError, "date value out of range"); }

StepResult new_delta(Heap& heap, __int128 micros) {
  auto d = timedelta_from_micros(micros);
  if (!d.ok()) return d.take_error();
  return heap.new_object(*d);
}

StepResult new_date(Heap& heap, int64_t day) {
  if (!calendar::day_in_range(day)) return date_range_error();
  const calendar::CivilDate c = calendar::from_day_number(static_cast<int32_t>(day));
  return heap.new_object(Date{c.year, c.month, c.day});
}

// A datetime on `date` at the time of day `seconds` and `nanoseconds`,
// with the zone of `like`.
StepResult new_datetime_like(Heap& heap, const DateTime& like, Date date, uint32_t seconds, uint32_t nanoseconds) {
  if (!like.offset_seconds) {
    auto placed = heap.allocate_naive_datetime(date, seconds, nanoseconds);
    if (!placed.ok()) return placed.error().into_run_error();
    return Value::ref(*placed);
  }
  DateTime out;
  out.date = date;
  out.seconds = seconds;
  out.nanoseconds = nanoseconds;
  out.offset_seconds = like.offset_seconds;
  out.zone_name = like.zone_name;
  auto id = DateTime::tzinfo_id(heap, TimeZone{*like.offset_seconds, like.zone_name}, like.tzinfo);
  if (!id.ok()) return id.take_error();
  out.tzinfo = *id;
  auto placed = heap.allocate_object(std::move(out));
  if (!placed.ok()) return placed.error().into_run_error();
  return Value::ref(*placed);
}

int32_t day_of(const Date& d) { return calendar::day_number(d.year, d.month, d.day); }

__int128 floor_div(__int128 a, __int128 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

StepResult date_plus_days(Heap& heap, const Date& d, const TimeDelta& delta, int sign) {
  const __int128 days = floor_div(delta.total_micros(), calendar::kDayMicros);
  return new_date(heap, static_cast<int64_t>(day_of(d) + sign * days));
}

constexpr int64_t kSecondNanos = 1000000000;

// `dt` moved by `delta`, or back by it when `back`. A duration's seconds
// lie within 10^9 days, so the whole sum is counted in 64 bits: the
// nanoseconds first (a parsed leap second may hold a second or more of
// them), their whole seconds carried into the seconds from the start of
// `dt`'s day, and the whole days of those moving the date.
StepResult datetime_moved(Heap& heap, const DateTime& dt, const TimeDelta& delta, bool back) {
  int64_t seconds = delta.seconds;
  int64_t nanos = delta.nanoseconds;
  if (back) {
    seconds = -seconds;
    if (nanos != 0) {
      --seconds;
      nanos = kSecondNanos - nanos;
    }
  }
  nanos += dt.nanoseconds;
  const int64_t carried = nanos / kSecondNanos;
  nanos -= carried * kSecondNanos;
  seconds += int64_t{dt.seconds} + carried;
  int64_t days_moved = seconds / 86400;
  seconds -= days_moved * 86400;
  if (seconds < 0) {
    seconds += 86400;
    --days_moved;
  }
  Date date = dt.date;
  // A result in the month of `dt` (most steps of a few days) counts its
  // day from there, with no calendar walk; it is a date within the years.
  if (const int64_t day_in_month = date.day + days_moved; days_moved != 0) {
    if (day_in_month >= 1 && day_in_month <= calendar::month_length(date.month, date.year)) {
      date.day = static_cast<uint8_t>(day_in_month);
    } else {
      const int64_t n = day_of(date) + days_moved;
      if (!calendar::day_in_range(n)) return date_range_error();
      const calendar::CivilDate c = calendar::from_day_number(static_cast<int32_t>(n));
      date = Date{c.year, c.month, c.day};
    }
  }
  return new_datetime_like(heap, dt, date, static_cast<uint32_t>(seconds), static_cast<uint32_t>(nanos));
}

// The instant of an aware datetime, or the wall time of a naive one, in
// whole microseconds.
__int128 datetime_micros(const DateTime& dt) {
  return calendar::wall_micros(wall_time(dt)) - static_cast<__int128>(dt.offset_seconds.value_or(0)) * 1000000;
}

// The factor or divisor of a timedelta: a bool or an int.
std::optional<int64_t> int_operand(const Value& v) {
  if (v.is(ValueKind::Int)) return v.as_int();
  if (v.is(ValueKind::Bool)) return v.as_bool() ? 1 : 0;
  return std::nullopt;
}

template <class T>
PyOrdering order_of(T a, T b) {
  if (a < b) return PyOrdering::Less;
  return a == b ? PyOrdering::Equal : PyOrdering::Greater;
}

// An aware datetime's instant; none when its UTC date leaves years 1 to
// 9999, which orders before every instant.
std::optional<int64_t> ordered_instant(const DateTime& dt) {
  if (!dt.offset_seconds) return static_cast<int64_t>(calendar::wall_micros(wall_time(dt)));
  return calendar::datetime_epoch_micros(wall_time(dt), *dt.offset_seconds);
}

PyOrdering datetime_order(const DateTime& a, const DateTime& b) {
  if (a.offset_seconds.has_value() != b.offset_seconds.has_value()) return PyOrdering::Incomparable;
  const std::optional<int64_t> x = ordered_instant(a);
  const std::optional<int64_t> y = ordered_instant(b);
  if (!x || !y) return order_of(x.has_value(), y.has_value());
  return order_of(*x, *y);
}

// A time's microseconds of the day, shifted by its zone's offset.
int64_t time_micros(const Heap& heap, const Time& t) {
  const int64_t local =
      int64_t{t.hour} * 3600000000 + int64_t{t.minute} * 60000000 + int64_t{t.second} * 1000000 + t.microsecond;
  const std::optional<TimeZone> z = time_tzinfo_zone(heap, t.tzinfo);
  return local - int64_t{z ? z->offset_seconds : 0} * 1000000;
}

}  // namespace

// Neither the sum nor the difference runs user code, and the operand's
// reference keeps it alive while the result is placed: they read it
// without a reader.
StepResult date_add(Heap& heap, const Interns&, HeapId left, const Value& right) {
  const HeapObject& p = heap.get(left);
  const TimeDelta* delta = payload_of<TimeDelta>(heap, right);
  if (const Date* d = p.get<Date>()) {
    if (delta == nullptr) return StepResult::not_handled();
    return date_plus_days(heap, *d, *delta, 1);
  }
  if (const DateTime* dt = p.get<DateTime>()) {
    if (delta == nullptr) return StepResult::not_handled();
    return datetime_moved(heap, *dt, *delta, false);
  }
  const TimeDelta& mine = *p.get<TimeDelta>();
  if (delta != nullptr) return new_delta(heap, mine.total_micros() + delta->total_micros());
  if (const Date* d = payload_of<Date>(heap, right)) return date_plus_days(heap, *d, mine, 1);
  if (const DateTime* dt = payload_of<DateTime>(heap, right)) return datetime_moved(heap, *dt, mine, false);
  return StepResult::not_handled();
}

StepResult date_sub(Heap& heap, HeapId left, const Value& right) {
  const HeapObject& p = heap.get(left);
  const TimeDelta* delta = payload_of<TimeDelta>(heap, right);
  if (const Date* d = p.get<Date>()) {
    if (delta != nullptr) return date_plus_days(heap, *d, *delta, -1);
    const Date* other = payload_of<Date>(heap, right);
    if (other == nullptr) return StepResult::not_handled();
    return new_delta(heap, static_cast<__int128>(day_of(*d) - day_of(*other)) * calendar::kDayMicros);
  }
  if (const DateTime* dt = p.get<DateTime>()) {
    if (delta != nullptr) return datetime_moved(heap, *dt, *delta, true);
    const DateTime* other = payload_of<DateTime>(heap, right);
    if (other == nullptr || dt->offset_seconds.has_value() != other->offset_seconds.has_value()) {
      return StepResult::not_handled();
    }
    return new_delta(heap, datetime_micros(*dt) - datetime_micros(*other));
  }
  if (delta == nullptr) return StepResult::not_handled();
  return new_delta(heap, p.get<TimeDelta>()->total_micros() - delta->total_micros());
}

StepResult timedelta_mul(Heap& heap, HeapId delta, const Value& factor) {
  const std::optional<int64_t> n = int_operand(factor);
  if (!n) return StepResult::not_handled();
  __int128 product = 0;
  if (__builtin_mul_overflow(heap.get(delta).get<TimeDelta>()->total_micros(), static_cast<__int128>(*n), &product)) {
    return exc_error(ExcType::OverflowError, "timedelta multiplication overflow");
  }
  return new_delta(heap, product);
}

StepResult timedelta_truediv(Heap& heap, HeapId left, const Value& right) {
  const std::optional<int64_t> n = int_operand(right);
  if (!n) return StepResult::not_handled();
  if (*n == 0) return zero_division_error();
  const __int128 total = heap.get(left).get<TimeDelta>()->total_micros();
  // Half to even on the magnitudes, then the sign of the quotient.
  const unsigned __int128 num = total < 0 ? -static_cast<unsigned __int128>(total) : total;
  const unsigned __int128 den = *n < 0 ? -static_cast<unsigned __int128>(static_cast<__int128>(*n)) : *n;
  unsigned __int128 q = num / den;
  const unsigned __int128 r = num % den;
  if (r * 2 > den || (r * 2 == den && (q & 1) != 0)) ++q;
  const bool negative = (total < 0) != (*n < 0);
  return new_delta(heap, negative ? -static_cast<__int128>(q) : static_cast<__int128>(q));
}

StepResult timedelta_floordiv(Heap& heap, HeapId left, const Value& right) {
  const std::optional<int64_t> n = int_operand(right);
  if (!n) return StepResult::not_handled();
  if (*n == 0) return zero_division_error();
  return new_delta(heap, floor_div(heap.get(left).get<TimeDelta>()->total_micros(), *n));
}

StepResult timedelta_neg(Heap& heap, HeapId delta) {
  return new_delta(heap, -heap.get(delta).get<TimeDelta>()->total_micros());
}

StepResult timedelta_pos(Heap& heap, HeapId delta) {
  heap.inc_ref(delta);
  return Value::ref(delta);
}

Result<Value, RunError> timedelta_abs(Heap& heap, HeapId delta) {
  if (heap.get(delta).get<TimeDelta>()->seconds >= 0) return timedelta_pos(heap, delta).value();
  StepResult r = timedelta_neg(heap, delta);
  if (r.is_error()) return err(r.take_error());
  return r.value();
}

EqResult date_family_eq(InterpContext& ctx, HeapId left, const Value& right) {
  Heap& heap = ctx.heap();
  if (!right.is(ValueKind::Ref)) return EqAnswer::NotComparable;
  HeapPtr l = heap.read_ptr(left);
  HeapPtr r = heap.read_ptr(right.as_ref());
  if (l.kind() != r.kind()) return EqAnswer::NotComparable;
  bool equal = false;
  switch (l.kind()) {
    case HeapKind::Date: {
      const Date& a = *l.get<Date>();
      const Date& b = *r.get<Date>();
      equal = a.year == b.year && a.month == b.month && a.day == b.day;
      break;
    }
    case HeapKind::DateTime: {
      // As the order has it: aware values whose UTC date leaves years 1 to
      // 9999 are all alike, as their hashes are.
      equal = datetime_order(*l.get<DateTime>(), *r.get<DateTime>()) == PyOrdering::Equal;
      break;
    }
    case HeapKind::TimeDelta: equal = l.get<TimeDelta>()->total_micros() == r.get<TimeDelta>()->total_micros(); break;
    case HeapKind::TimeZone: equal = l.get<TimeZone>()->offset_seconds == r.get<TimeZone>()->offset_seconds; break;
    case HeapKind::Time: {
      const Time& a = *l.get<Time>();
      const Time& b = *r.get<Time>();
      equal = a.tzinfo.has_value() == b.tzinfo.has_value() && time_micros(heap, a) == time_micros(heap, b);
      break;
    }
    default: fatal("date_family_eq: not a date or time kind");
  }
  return equal ? EqAnswer::Equal : EqAnswer::Unequal;
}

PyOrdering date_family_order(Heap& heap, HeapId left, const Value& r) {
  HeapPtr a = heap.read_ptr(left);
  const HeapKind k = a.kind();
  if (!r.is(ValueKind::Ref) || heap.get(r.as_ref()).kind() != k) return PyOrdering::Incomparable;
  HeapPtr b = heap.read_ptr(r.as_ref());
  switch (k) {
    case HeapKind::Date: return order_of(day_of(*a.get<Date>()), day_of(*b.get<Date>()));
    case HeapKind::DateTime: return datetime_order(*a.get<DateTime>(), *b.get<DateTime>());
    case HeapKind::TimeDelta: return order_of(a.get<TimeDelta>()->total_micros(), b.get<TimeDelta>()->total_micros());
    case HeapKind::Time: {
      const Time& x = *a.get<Time>();
      const Time& y = *b.get<Time>();
      if (x.tzinfo.has_value() != y.tzinfo.has_value()) return PyOrdering::Incomparable;
      return order_of(time_micros(heap, x), time_micros(heap, y));
    }
    default: fatal("date_family_order: not an ordered date or time kind");
  }
}

}  // namespace jeq::interp::types
