// datetime.date(), datetime.datetime(), datetime.time(),
// datetime.timedelta() and datetime.timezone().
#include <array>
#include <optional>
#include <string>

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/args/conversions.h"
#include "interp/args/records.h"
#include "interp/heap/date_values.h"
#include "interp/heap/names.h"
#include "interp/types/dates/dates.h"
#include "interp/types/dates/text.h"

namespace jeq::interp::types {
namespace {

// Microseconds per week, day, hour, minute, second and millisecond.
constexpr int64_t kWeekMicros = 604800000000;
constexpr int64_t kDayMicros = 86400000000;
constexpr int64_t kHourMicros = 3600000000;
constexpr int64_t kMinuteMicros = 60000000;
constexpr int64_t kSecondMicros = 1000000;
constexpr int64_t kMilliMicros = 1000;

// Converts the integer slots of a date, datetime or time one at a time in
// parameter order: a missing required slot is reported, a present one
// converted (an absent optional one is 0). `skip` names the tzinfo slot,
// which is taken as it is. The deferred binding errors come after the last
// conversion.
template <size_t N>
Result<std::array<int32_t, N>, RunError> date_fields(Vm& vm, BoundArgs<N>& bound, size_t required,
                                                     std::optional<size_t> skip) {
  // Starts at zero, so the skipped slot and the absent optional ones read as 0 in the result.
  std::array<int32_t, N> out{};
  for (size_t i = 0; i < N; ++i) {
    if (skip && i == *skip) continue;
    std::optional<Value> v;
    if (i < required) {
      // Returning at the first failure keeps the errors in parameter order: a bad year is reported
      // before a missing month.
      auto got = bound.take_required(i);
      JEQ_TRY(got);
      v = *got;
    } else {
      v = bound.take(i);
    }
    if (!v) continue;
    std::optional<int32_t> converted;
    JEQ_TRY(opt_int_arg(vm, *v, converted, ArgLocation{}));
    // A conversion that succeeds without giving a number also counts as 0.
    out[i] = converted.value_or(0);
  }
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  return out;
}

RunError fold_error(int32_t fold) {
  return exc_error(ExcType::ValueError, "fold must be either 0 or 1, not " + std::to_string(fold));
}

}  // namespace

// All three slots are required, and their ranges are left to Date::new_checked.
Result<Value, RunError> construct_date(Vm& vm, ArgValues args) {
  BoundArgs<3> bound(kDateSignature, vm.heap());
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto f = date_fields(vm, bound, 3, std::nullopt);
  JEQ_TRY(f);
  auto date = Date::new_checked((*f)[0], (*f)[1], (*f)[2]);
  JEQ_TRY(date);
  return vm.heap().new_object(*date);
}

// Slots 0 to 2 are the required year, month and day, 3 to 6 the time down to microseconds, 7 the
// tzinfo and 8 the fold. A change to the signature has to be matched in these indexes.
Result<Value, RunError> construct_datetime(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<9> bound(kDateTimeSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // Taken out first but judged last, so a call with both fold=2 and tzinfo=5 reports the fold.
  OwnedValue tzinfo(heap, bound.take(7).value_or(Value::none()));
  auto f = date_fields(vm, bound, 3, 7);
  JEQ_TRY(f);
  if ((*f)[8] != 0 && (*f)[8] != 1) return err(fold_error((*f)[8]));
  auto zone = check_tzinfo_arg(vm, tzinfo.get());
  JEQ_TRY(zone);
  // Gets both the copied zone and the id of its object; the id is what lets a later read of tzinfo
  // return the same object.
  auto made = DateTime::new_checked(heap, (*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5], (*f)[6],
                                    std::move(zone->zone), zone->id);
  JEQ_TRY(made);
  return heap.new_object(std::move(*made));
}

// No slot is required, so time() is midnight. The tzinfo sits in slot 4 and the fold in 5, which
// is why index 4 is passed over below; time_new_checked judges the fold with the other fields.
Result<Value, RunError> construct_time(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<6> bound(kTimeSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  OwnedValue tzinfo(heap, bound.take(4).value_or(Value::none()));
  auto f = date_fields(vm, bound, 0, 4);
  JEQ_TRY(f);
  return time_new_checked(vm, (*f)[0], (*f)[1], (*f)[2], (*f)[3], (*f)[5], tzinfo.get());
}

// Every argument is optional and an absent one adds nothing. All are reduced to one total in
// microseconds, so mixed units and signs need no carrying between fields.
Result<Value, RunError> construct_timedelta(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<7> bound(kTimedeltaSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  // days, seconds, microseconds, milliseconds, minutes, hours, weeks
  std::array<int64_t, 7> f{};
  for (size_t i = 0; i < f.size(); ++i) {
    std::optional<Value> v = bound.take(i);
    if (!v) continue;
    // Lets go of the value at the end of each turn, and also when the conversion fails and
    // returns.
    OwnedValue owned(heap, *v);
    auto n = timedelta_int_arg(vm, *v);
    JEQ_TRY(n);
    f[i] = *n;
  }
  // The products and their sum are exact in 128 bits: the whole range of
  // a duration (999999999 days is past 64 bits of microseconds) is
  // reached, and timedelta_from_micros judges it.
  const std::pair<int64_t, int64_t> scaled[] = {{f[6], kWeekMicros},   {f[0], kDayMicros},    {f[5], kHourMicros},
                                                {f[4], kMinuteMicros}, {f[1], kSecondMicros}, {f[3], kMilliMicros}};
  // Microseconds need no scaling and start the sum. One day and two hours give 86400000000 +
  // 7200000000 = 93600000000.
  __int128 total = f[2];
  // The cast has to come before the multiplication, or the product would overflow in 64 bits. Each
  // product stays below 2^103 in size, so the sum of all of them fits.
  for (const auto& [count, unit] : scaled) total += static_cast<__int128>(count) * unit;
  auto delta = timedelta_from_micros(total);
  JEQ_TRY(delta);
  return heap.new_object(*delta);
}

// Both slots are taken and the deferred binding errors reported before either type is checked;
// then the offset is judged before the name.
Result<Value, RunError> construct_timezone(Vm& vm, ArgValues args) {
  Heap& heap = vm.heap();
  BoundArgs<2> bound(kTimezoneSignature, heap);
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  auto offset_value = bound.take_required(0);
  JEQ_TRY(offset_value);
  OwnedValue offset(heap, *offset_value);
  // Undefined marks an absent name and keeps it apart from None, so an explicit None is refused as
  // not a str.
  OwnedValue name(heap, bound.take(1).value_or(Value::undefined()));
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  // Null covers both a value that is no heap reference and a heap object of another kind, so one
  // check below serves both.
  const TimeDelta* delta = offset.get().is(ValueKind::Ref) ? heap.get(offset.get().as_ref()).get<TimeDelta>() : nullptr;
  if (delta == nullptr) {
    return err(exc_error(ExcType::TypeError, "timezone() argument 1 must be datetime.timedelta, not " +
                                                 date_arg_type_name(vm, offset.get())));
  }
  const int64_t seconds = delta->seconds;
  // The offset must be whole seconds strictly within a day either way: 86399 passes, while 86400
  // or any part of a second fails.
  if (delta->nanoseconds != 0 || seconds <= -86400 || seconds >= 86400) {
    return err(exc_error(ExcType::ValueError,
                         "offset must be a timedelta strictly between -timedelta(hours=24) and timedelta(hours=24), "
                         "not " +
                             timedelta_components(*delta)));
  }
  std::optional<std::string> name_text;
  if (!name.get().is(ValueKind::Undefined)) {
    auto text = str_text(name.get(), heap, vm.interns());
    if (!text) {
      return err(exc_error(ExcType::TypeError,
                           "timezone() argument 2 must be str, not " + date_arg_type_name(vm, name.get())));
    }
    name_text = std::string(*text);
  }
  // The range check above is what makes the narrowing to 32 bits lossless.
  auto zone = TimeZone::new_checked(static_cast<int32_t>(seconds), std::move(name_text));
  JEQ_TRY(zone);
  return TimeZone::new_value(heap, std::move(*zone));
}

}  // namespace jeq::interp::types
