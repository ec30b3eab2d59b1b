// The kind messages with payloads of their own. Their fields are merged in
// wire order (a later scalar or text overwrites, a later message merges),
// then the whole is checked in the documented order, so that the first
// failure met is the one reported.
#include "engine/proto/value_decode_kinds.h"

#include <cstring>
#include <new>

namespace jeq::engine::value_decode {

using interp::TeskObject;

namespace {

// The fields of a Type message, merged over its occurrences.
struct RawType {
  std::string name;
  // The raw bytes of the id, whose length is checked only in copy_id. Empty means that no Uuid
  // message was met.
  std::optional<std::string> id;
  // Kept as the plain wire number so that convert_type can name an unknown one in its error. 0
  // means it was never set.
  int32_t origin = 0;
  bool is_dataclass = false;
  // Optional, to keep a missing attrs message apart from an empty one: a builtin type is refused
  // even with empty attrs.
  std::optional<Pairs> attrs;
};

// The data of a Uuid message, merged into `data`.
bool merge_uuid(WireReader& r, const WireKey& k, uint32_t budget, std::optional<std::string>& data) {
  // A Uuid message without data still counts as present, with empty bytes, and so fails later on
  // its length rather than as a missing field.
  if (!data) data.emplace();
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    return f.field == 1 ? r.bytes(f, *data) || r.context("Uuid", "data") : r.skip(f, in);
  });
}

// Needs a month in 1..12, because the month indexes the table.
uint32_t month_length(int32_t year, uint32_t month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 and 2024 are leap years, 1900 is not.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The full field names for the error texts, so that Date and DateTime can share check_date and
// still report their own fields.
struct DateNames {
  std::string_view year, month, day;
};

// The order matters: month_length runs only once the month has passed its own check. For
// 2023-02-29 the upper bound for the day is 28, so the day is the field reported.
bool check_date(WireReader& r, const DateNames& names, int32_t year, uint32_t month, uint32_t day) {
  return check_range(r, names.year, year, 1, 9999) && check_range(r, names.month, month, 1, 12) &&
         check_range(r, names.day, day, 1, month_length(year, month));
}

struct ClockNames {
  std::string_view hour, minute, second, microsecond;
};

// Checks from hour to microsecond and reports the first failure. A second of 60 is refused, so
// leap seconds cannot be expressed.
bool check_clock(WireReader& r, const ClockNames& names, uint32_t hour, uint32_t minute, uint32_t second,
                 uint32_t microsecond) {
  if (!check_range(r, names.hour, hour, 0, 23) || !check_range(r, names.minute, minute, 0, 59) ||
      !check_range(r, names.second, second, 0, 59)) {
    return false;
  }
  // The value is unsigned, so only the upper bound needs a test.
  if (microsecond <= 999999) return true;
  return fail_with(r, ConversionError::invalid_value(names.microsecond,
                                                     std::to_string(microsecond) + " exceeds maximum 999999"));
}

// An absent offset passes; a present one must be strictly less than a day either way.
bool check_offset(WireReader& r, std::string_view field, const std::optional<int32_t>& offset) {
  return !offset || check_range(r, field, *offset, -86399, 86399);
}

// A zone name is accepted only along with an offset, while an offset without a name is fine.
bool check_zone_name(WireReader& r, std::string_view field, const std::optional<int32_t>& offset,
                     const std::optional<std::string>& name) {
  if (!name || offset) return true;
  return fail_with(r, ConversionError::invalid_value(field, "timezone_name requires offset_seconds"));
}

// The limit is exclusive, unlike the bounds of check_range: with a limit of 86400, 86399 passes
// and 86400 fails.
bool check_normalized(WireReader& r, std::string_view field, int32_t v, int32_t limit) {
  if (v >= 0 && v < limit) return true;
  return fail_with(r, ConversionError::invalid_value(field, std::to_string(v) + " is outside the normalized range 0.." +
                                                                std::to_string(limit)));
}

// Only gathers fields and judges nothing; convert_type does that once everything has been read.
// Called again on the same RawType, it overwrites scalars and adds to the attributes.
bool merge_type(WireReader& r, const WireKey& k, uint32_t budget, RawType& t) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, t.name) || r.context("Type", "name");
      case 2: return merge_uuid(r, f, in, t.id) || r.context("Type", "id");
      case 3: return r.i32(f, t.origin) || r.context("Type", "origin");
      case 4: return r.boolean(f, t.is_dataclass) || r.context("Type", "is_dataclass");
      case 5:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("Type", "attrs");
        // Created only once, so the pairs of a repeated attrs field are appended to those already
        // read.
        if (!t.attrs) t.attrs.emplace();
        return merge_pair_list(r, f, in, *t.attrs);
      default: return r.skip(f, in);
    }
  });
}

bool copy_id(WireReader& r, std::string_view field, const std::string& data, interp::BoundaryId& id) {
  // The copy below always takes id.size() bytes, so the length has to match first.
  if (data.size() != id.size())
    return fail_with(r, ConversionError::invalid_value(field, uuid_length_text(data.size())));
  std::memcpy(id.data(), data.data(), id.size());
  return true;
}

// Turns the gathered fields into a type according to origin: 1 is a builtin or exception type
// found by name, 2 a sandbox class and 3 a host class. The name and attributes are moved out of
// `raw`, which is spent afterwards.
bool convert_type(WireReader& r, RawType& raw, interp::TeskType& out) {
  switch (raw.origin) {
    case 2:
    case 3: {
      // Tested before the id is dereferenced in the next check.
      if (!raw.id) return fail_with(r, ConversionError::invalid_value("Type", "a class type must carry an id"));
      interp::TeskClassType cls;
      if (!copy_id(r, "Type.id", *raw.id, cls.id)) return false;
      cls.name = std::move(raw.name);
      cls.origin = raw.origin == 3 ? interp::ClassOrigin::Host : interp::ClassOrigin::Sandbox;
      cls.is_dataclass = raw.is_dataclass;
      if (raw.attrs) cls.attrs = std::move(*raw.attrs);
      out = interp::TeskType::class_type(std::move(cls));
      return true;
    }
    // 0 is also what an origin left off the wire reads as, so omitting the field ends here.
    case 0: return fail_with(r, ConversionError::invalid_value("Type", "origin must be specified"));
    case 1: {
      // Mere presence is enough to refuse: an id with no bytes or an empty attrs message fails as
      // well.
      if (raw.id) return fail_with(r, ConversionError::invalid_value("Type", "a builtin type must not carry an id"));
      if (raw.attrs) return fail_with(r, ConversionError::invalid_value("Type", "a builtin type must not carry attrs"));
      // Builtin names are tried before exception names, so a name known to both would resolve to
      // the builtin.
      if (auto t = interp::TeskType::builtin_from_name(raw.name)) {
        out = std::move(*t);
        return true;
      }
      if (auto e = interp::exc_type_from_name(raw.name)) {
        out = interp::TeskType::exception(*e);
        return true;
      }
      return fail_with(r, ConversionError::unknown_type_name(raw.name));
    }
    default:
      return fail_with(r,
                       ConversionError::invalid_value("Type.origin", "unknown origin " + std::to_string(raw.origin)));
  }
}

}  // namespace

// Both bounds are inclusive. The 64-bit parameters take int32_t and uint32_t values unchanged, so
// 4294967295 from an unsigned field is seen as too large and not as -1.
bool check_range(WireReader& r, std::string_view field, int64_t v, int64_t low, int64_t high) {
  if (v >= low && v <= high) return true;
  return fail_with(r, ConversionError::invalid_value(field, range_text(v, low, high)));
}

// Appends to `pairs` without clearing it, which is what lets repeated attrs messages add up. Pairs
// stay in wire order and equal keys are not looked for.
bool merge_pair_list(WireReader& r, const WireKey& k, uint32_t budget, Pairs& pairs) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field != 1) return r.skip(f, in);
    if (!r.expect(f, WireType::LengthDelimited)) return r.context("PairList", "pairs");
    return decode_pair(r, f, in, pairs);
  });
}

// Turns a sign and a big-endian byte string into 64-bit limbs, least significant limb first.
bool decode_big_int(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskBigInt& out) {
  bool negative = false;
  std::string_view magnitude;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.boolean(f, negative) || r.context("BigInt", "negative");
    if (f.field == 2) return r.bytes(f, magnitude) || r.context("BigInt", "magnitude");
    return r.skip(f, in);
  });
  if (!read) return false;
  // Most significant byte first; leading zero bytes carry nothing.
  size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  // The count of significant bytes. With the leading zeros gone, the top limb is never zero.
  const size_t n = magnitude.size() - first;
  // An absent, empty or all-zero magnitude becomes Zero with no limbs, and the negative flag is
  // ignored, so there is no negative zero.
  if (n == 0) {
    out = {interp::BigIntSign::Zero, {}};
    return true;
  }
  // The size comes from the input, so a failed allocation is turned into a decode failure instead
  // of an escaping exception.
  try {
    // Rounds up to whole limbs: 8 bytes need one, 9 need two. They must start at zero because the
    // loop only sets bits with OR.
    out.magnitude.assign((n + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return r.fail("cannot reserve " + std::to_string(n) + " bytes for a decoded field");
  }
  // Walks from the last byte, the least significant, to the first. For the bytes 01 02 03 it gives
  // 0x03, then 0x0203, then 0x010203, which is 66051; a ninth byte from the end would start limb 1
  // at shift 0.
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(magnitude[magnitude.size() - 1 - i]);
    out.magnitude[i / 8] |= uint64_t{byte} << (8 * (i % 8));
  }
  out.sign = negative ? interp::BigIntSign::Negative : interp::BigIntSign::Positive;
  return true;
}

bool decode_date(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDate& out) {
  int32_t year = 0;
  // Missing fields stay at 0, which is out of range for all three, so an incomplete date is
  // refused.
  uint32_t month = 0, day = 0;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.i32(f, year) || r.context("Date", "year");
      case 2: return r.u32(f, month) || r.context("Date", "month");
      case 3: return r.u32(f, day) || r.context("Date", "day");
      default: return r.skip(f, in);
    }
  });
  // The checks are skipped after a failed read, so the reader keeps its first error.
  if (!read || !check_date(r, {"Date.year", "Date.month", "Date.day"}, year, month, day)) return false;
  // Narrowed only after the checks; cast earlier, a month of 257 would turn into 1 and pass.
  out = {year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  return true;
}

bool decode_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTime& out) {
  // Zero is valid for each of these, so an empty Time message decodes as midnight without an
  // offset.
  uint32_t hour = 0, minute = 0, second = 0, microsecond = 0, fold = 0;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.u32(f, hour) || r.context("Time", "hour");
      case 2: return r.u32(f, minute) || r.context("Time", "minute");
      case 3: return r.u32(f, second) || r.context("Time", "second");
      case 4: return r.u32(f, microsecond) || r.context("Time", "microsecond");
      // The emplace makes the offset present even when it is 0, which keeps a time at offset zero
      // apart from one with no offset.
      case 5: return r.i32(f, out.offset_seconds.emplace()) || r.context("Time", "offset_seconds");
      case 6: return r.string(f, out.timezone_name.emplace()) || r.context("Time", "timezone_name");
      case 7: return r.u32(f, fold) || r.context("Time", "fold");
      default: return r.skip(f, in);
    }
  });
  // The order decides which error is reported when several fields are bad: the name without an
  // offset first, then the clock fields, the offset range and the fold.
  if (!read || !check_zone_name(r, "Time.timezone_name", out.offset_seconds, out.timezone_name) ||
      !check_clock(r, {"Time.hour", "Time.minute", "Time.second", "Time.microsecond"}, hour, minute, second,
                   microsecond) ||
      !check_offset(r, "Time.offset_seconds", out.offset_seconds) || !check_range(r, "Time.fold", fold, 0, 1)) {
    return false;
  }
  out.hour = static_cast<uint8_t>(hour);
  out.minute = static_cast<uint8_t>(minute);
  out.second = static_cast<uint8_t>(second);
  out.microsecond = microsecond;
  out.fold = static_cast<uint8_t>(fold);
  return true;
}

// Combines the checks of Date and Time. Unlike an empty Time, an empty DateTime is refused,
// because year 0 is out of range.
bool decode_date_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDateTime& out) {
  int32_t year = 0;
  uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.i32(f, year) || r.context("DateTime", "year");
      case 2: return r.u32(f, month) || r.context("DateTime", "month");
      case 3: return r.u32(f, day) || r.context("DateTime", "day");
      case 4: return r.u32(f, hour) || r.context("DateTime", "hour");
      case 5: return r.u32(f, minute) || r.context("DateTime", "minute");
      case 6: return r.u32(f, second) || r.context("DateTime", "second");
      case 7: return r.u32(f, microsecond) || r.context("DateTime", "microsecond");
      case 8: return r.i32(f, out.offset_seconds.emplace()) || r.context("DateTime", "offset_seconds");
      case 9: return r.string(f, out.timezone_name.emplace()) || r.context("DateTime", "timezone_name");
      default: return r.skip(f, in);
    }
  });
  // The zone name is checked first, then the date, the clock and the offset range; the first
  // failure ends the chain.
  if (!read || !check_zone_name(r, "DateTime.timezone_name", out.offset_seconds, out.timezone_name) ||
      !check_date(r, {"DateTime.year", "DateTime.month", "DateTime.day"}, year, month, day) ||
      !check_clock(r, {"DateTime.hour", "DateTime.minute", "DateTime.second", "DateTime.microsecond"}, hour, minute,
                   second, microsecond) ||
      !check_offset(r, "DateTime.offset_seconds", out.offset_seconds)) {
    return false;
  }
  out.year = year;
  out.month = static_cast<uint8_t>(month);
  out.day = static_cast<uint8_t>(day);
  out.hour = static_cast<uint8_t>(hour);
  out.minute = static_cast<uint8_t>(minute);
  out.second = static_cast<uint8_t>(second);
  out.microsecond = microsecond;
  return true;
}

// Expects the normalized form, in which only the days may be negative: minus one second is days -1
// and seconds 86399. Days may be any int32_t.
bool decode_time_delta(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTimeDelta& out) {
  int32_t days = 0, seconds = 0, microseconds = 0;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.i32(f, days) || r.context("TimeDelta", "days");
      case 2: return r.i32(f, seconds) || r.context("TimeDelta", "seconds");
      case 3: return r.i32(f, microseconds) || r.context("TimeDelta", "microseconds");
      default: return r.skip(f, in);
    }
  });
  if (!read || !check_normalized(r, "TimeDelta.seconds", seconds, 86400) ||
      !check_normalized(r, "TimeDelta.microseconds", microseconds, 1000000)) {
    return false;
  }
  // The checks have ruled out negative seconds and microseconds, so the casts to unsigned keep
  // their values.
  out = {days, static_cast<uint32_t>(seconds), static_cast<uint32_t>(microseconds)};
  return true;
}

bool decode_exception_value(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskExceptionValue& out) {
  std::string name;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.string(f, name) || r.context("Exception", "exc_type");
    // The message becomes present even when its text is empty, so an empty argument differs from
    // none.
    if (f.field == 2) return r.string(f, out.message.emplace()) || r.context("Exception", "arg");
    return r.skip(f, in);
  });
  if (!read) return false;
  // Looked up after the whole message has been read, since a later exc_type overwrites an earlier
  // one. A missing field is looked up as the empty name.
  auto exc = interp::exc_type_from_name(name);
  if (!exc) return fail_with(r, ConversionError::unknown_exception_type(name));
  out.exc_type = *exc;
  return true;
}

// The fields are gathered first and converted afterwards, because whether an id or attrs is
// allowed depends on origin, which may arrive after them.
bool decode_type(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskType& out) {
  RawType raw;
  return merge_type(r, k, budget, raw) && convert_type(r, raw, out);
}

bool decode_class_instance(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskClassInstance& out) {
  std::optional<RawType> type;
  std::optional<std::string> instance_id;
  std::optional<Pairs> attrs;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("ClassInstance", "type");
        // Created on the first occurrence only, so a repeated type field merges into the same
        // RawType.
        if (!type) type.emplace();
        return merge_type(r, f, in, *type);
      case 2: return merge_uuid(r, f, in, instance_id) || r.context("ClassInstance", "instance_id");
      case 3:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("ClassInstance", "attrs");
        if (!attrs) attrs.emplace();
        return merge_pair_list(r, f, in, *attrs);
      default: return r.skip(f, in);
    }
  });
  if (!read) return false;
  // From here the checks run in a fixed order, whatever the order on the wire: the type's presence
  // and validity, that it is a class, the presence of the instance id and attributes, and last the
  // id's length.
  if (!type) return fail_with(r, ConversionError::missing_field("ClassInstance.type"));
  interp::TeskType t;
  if (!convert_type(r, *type, t)) return false;
  // Builtin and exception types convert without error but have no class behind them. The test must
  // come before class_type() is used below.
  if (t.class_ptr() == nullptr) {
    return fail_with(r, ConversionError::invalid_value("ClassInstance.type", "must be a class type, not a builtin"));
  }
  if (!instance_id) return fail_with(r, ConversionError::missing_field("ClassInstance.instance_id"));
  // The attrs message is required even for an instance without attributes; an empty one is enough.
  if (!attrs) return fail_with(r, ConversionError::missing_field("ClassInstance.attrs"));
  if (!copy_id(r, "ClassInstance.instance_id", *instance_id, out.instance_id)) return false;
  out.type = std::move(t.class_type());
  out.attrs = std::move(*attrs);
  return true;
}

// Reads straight into `out` with no checks of its own on the contents. A docstring that is present
// but empty stays distinct from a missing one.
bool decode_function(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFunction& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.string(f, out.name) || r.context("Function", "name");
    if (f.field == 2) return r.string(f, out.docstring.emplace()) || r.context("Function", "docstring");
    return r.skip(f, in);
  });
}

bool decode_file_handle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFileHandle& out) {
  // Held as text until the whole message has been read, so only the last mode received is parsed.
  std::string mode;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, out.path) || r.context("FileHandle", "path");
      case 2: return r.string(f, mode) || r.context("FileHandle", "mode");
      case 3: return r.u64(f, out.position) || r.context("FileHandle", "position");
      default: return r.skip(f, in);
    }
  });
  if (!read) return false;
  // The parser's own refusal text is not shown: the mode is named instead.
  auto parsed = interp::FileMode::parse(mode);
  // A missing mode is parsed as the empty string, and any refusal by the parser fails the decode
  // with the received text named.
  if (!parsed.ok()) return fail_with(r, ConversionError::invalid_file_mode(mode));
  out.mode = *parsed;
  return true;
}

// Reads both fields straight into `out` and checks neither; a field left off the wire keeps the
// default it had in the fresh payload. Errors on field 1 call it identity, though it is stored in
// `id`.
bool decode_cycle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskCycle& out) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.u64(f, out.id) || r.context("Cycle", "identity");
    if (f.field == 2) return r.string(f, out.placeholder) || r.context("Cycle", "placeholder");
    return r.skip(f, in);
  });
}

}  // namespace jeq::engine::value_decode
