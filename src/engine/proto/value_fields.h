// Field layouts of the small messages inside exchange values, shared by the
// value writer and the event writer. Each runs over a SizeSink or a WriteSink.
#pragma once

#include <optional>
#include <string>

#include "interp/value/tesk_object.h"

namespace jeq::engine {

template <class S>
void uuid_field(uint32_t f, const interp::BoundaryId& id, S& s) {
  s.message(f, [&](auto& m) { m.str(1, std::string_view(reinterpret_cast<const char*>(id.data()), id.size())); });
}

template <class S>
void date_fields(const interp::TeskDate& d, S& s) {
  s.i32(1, d.year);
  s.u64(2, d.month);
  s.u64(3, d.day);
}

template <class S>
void time_fields(const interp::TeskTime& t, S& s) {
  s.u64(1, t.hour);
  s.u64(2, t.minute);
  s.u64(3, t.second);
  s.u64(4, t.microsecond);
  if (t.offset_seconds) s.opt_i32(5, *t.offset_seconds);
  if (t.timezone_name) s.opt_str(6, *t.timezone_name);
  s.u64(7, t.fold);
}

template <class S>
void date_time_fields(const interp::TeskDateTime& t, S& s) {
  s.i32(1, t.year);
  s.u64(2, t.month);
  s.u64(3, t.day);
  s.u64(4, t.hour);
  s.u64(5, t.minute);
  s.u64(6, t.second);
  s.u64(7, t.microsecond);
  if (t.offset_seconds) s.opt_i32(8, *t.offset_seconds);
  if (t.timezone_name) s.opt_str(9, *t.timezone_name);
}

// TimeDelta fields are int32 on the wire.
template <class S>
void time_delta_fields(const interp::TeskTimeDelta& t, S& s) {
  s.i32(1, t.days);
  s.i32(2, static_cast<int32_t>(t.seconds));
  s.i32(3, static_cast<int32_t>(t.microseconds));
}

// The offset is a plain field (left out when 0), the name optional.
template <class S>
void time_zone_fields(int32_t offset_seconds, const std::optional<std::string>& name, S& s) {
  s.i32(1, offset_seconds);
  if (name) s.opt_str(2, *name);
}

// A class's Type fields before its attributes: name, id, origin, dataclass flag.
template <class S>
void class_head_fields(const interp::TeskClassType& cls, S& s) {
  s.str(1, cls.name);
  uuid_field(2, cls.id, s);
  s.i32(3, cls.origin == interp::ClassOrigin::Host ? 3 : 2);
  s.boolean(4, cls.is_dataclass);
}

// A Type without nested values: a builtin or exception type by its name with
// origin 1, or a class without attributes.
template <class S>
void type_head_fields(const interp::TeskType& t, S& s) {
  if (const interp::TeskClassType* cls = t.class_ptr()) {
    class_head_fields(*cls, s);
    return;
  }
  s.str(1, t.display());
  s.i32(3, 1);
}

}  // namespace jeq::engine
