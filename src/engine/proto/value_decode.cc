// Reading exchange values. Each kind's message is checked and turned into
// its value as soon as it has been read; containers are filled element by
// element and never reserve a count they were told. Failures of the wire
// inside a kind's message name that message and field; the checks on
// decoded values fail with a ConversionError text and no field names.
#include <bit>
#include <cstring>
#include <new>

#include "engine/proto/conversion_error.h"
#include "engine/proto/value_codec.h"

namespace jeq::engine {

using interp::TeskObject;
using interp::TeskPair;

namespace {

thread_local uint64_t g_budget_left = kDecodeMemoryBudget;

using Values = std::vector<TeskObject>;
using Pairs = std::vector<TeskPair>;

// The fields of a Type message, merged over its occurrences.
struct RawType {
  std::string name;
  std::optional<std::string> id;
  int32_t origin = 0;
  bool is_dataclass = false;
  std::optional<Pairs> attrs;
};

bool fail_with(WireReader& r, const ConversionError& e) { return r.fail(e.display()); }

bool check_range(WireReader& r, std::string_view field, int64_t v, int64_t low, int64_t high) {
  if (v >= low && v <= high) return true;
  return fail_with(r, ConversionError::invalid_value(field, range_text(v, low, high)));
}

// The data of a Uuid message, merged into `data`.
bool merge_uuid(WireReader& r, const WireKey& k, uint32_t budget, std::optional<std::string>& data) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  if (!data) data.emplace();
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.bytes(f, *data)) return r.context("Uuid", "data");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

bool merge_pair_list(WireReader& r, const WireKey& k, uint32_t budget, Pairs& pairs) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.expect(f, WireType::LengthDelimited)) return r.context("PairList", "pairs");
      if (!decode_pair(r, f, inner, pairs)) return false;
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

bool decode_items(WireReader& r, const WireKey& k, uint32_t budget, Values& items) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.expect(f, WireType::LengthDelimited)) return r.context("ItemList", "items");
      if (!decode_required_value(r, f, inner, items)) return false;
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

bool decode_named_tuple(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskNamedTuple& t) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, t.type_name)) return r.context("NamedTupleValue", "type_name");
        break;
      case 2:
        t.field_names.emplace_back();
        if (!r.string(f, t.field_names.back())) return r.context("NamedTupleValue", "field_names");
        break;
      case 3:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("NamedTupleValue", "values");
        if (!decode_required_value(r, f, inner, t.values)) return false;
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

bool decode_big_int(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskBigInt& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  bool negative = false;
  std::string_view magnitude;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.boolean(f, negative)) return r.context("BigInt", "negative");
    } else if (f.field == 2) {
      if (!r.bytes(f, magnitude)) return r.context("BigInt", "magnitude");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  if (!r.close(end)) return false;
  // Most significant byte first; leading zero bytes carry nothing.
  size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  const size_t n = magnitude.size() - first;
  if (n == 0) {
    out = {interp::BigIntSign::Zero, {}};
    return true;
  }
  try {
    out.magnitude.assign((n + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return r.fail("cannot reserve " + std::to_string(n) + " bytes for a decoded field");
  }
  for (size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<uint8_t>(magnitude[magnitude.size() - 1 - i]);
    out.magnitude[i / 8] |= uint64_t{byte} << (8 * (i % 8));
  }
  out.sign = negative ? interp::BigIntSign::Negative : interp::BigIntSign::Positive;
  return true;
}

uint32_t month_length(int32_t year, uint32_t month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

struct DateNames {
  std::string_view year, month, day;
};

bool check_date(WireReader& r, const DateNames& names, int32_t year, uint32_t month, uint32_t day) {
  return check_range(r, names.year, year, 1, 9999) && check_range(r, names.month, month, 1, 12) &&
         check_range(r, names.day, day, 1, month_length(year, month));
}

struct ClockNames {
  std::string_view hour, minute, second, microsecond;
};

bool check_clock(WireReader& r, const ClockNames& names, uint32_t hour, uint32_t minute, uint32_t second,
                 uint32_t microsecond) {
  if (!check_range(r, names.hour, hour, 0, 23) || !check_range(r, names.minute, minute, 0, 59) ||
      !check_range(r, names.second, second, 0, 59)) {
    return false;
  }
  if (microsecond <= 999999) return true;
  return fail_with(r, ConversionError::invalid_value(names.microsecond,
                                                     std::to_string(microsecond) + " exceeds maximum 999999"));
}

bool check_offset(WireReader& r, std::string_view field, const std::optional<int32_t>& offset) {
  return !offset || check_range(r, field, *offset, -86399, 86399);
}

bool check_zone_name(WireReader& r, std::string_view field, const std::optional<int32_t>& offset,
                     const std::optional<std::string>& name) {
  if (!name || offset) return true;
  return fail_with(r, ConversionError::invalid_value(field, "timezone_name requires offset_seconds"));
}

bool decode_date(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDate& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  int32_t year = 0;
  uint32_t month = 0, day = 0;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.i32(f, year)) return r.context("Date", "year");
        break;
      case 2:
        if (!r.u32(f, month)) return r.context("Date", "month");
        break;
      case 3:
        if (!r.u32(f, day)) return r.context("Date", "day");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end) || !check_date(r, {"Date.year", "Date.month", "Date.day"}, year, month, day)) return false;
  out = {year, static_cast<uint8_t>(month), static_cast<uint8_t>(day)};
  return true;
}

bool decode_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTime& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  uint32_t hour = 0, minute = 0, second = 0, microsecond = 0, fold = 0;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.u32(f, hour)) return r.context("Time", "hour");
        break;
      case 2:
        if (!r.u32(f, minute)) return r.context("Time", "minute");
        break;
      case 3:
        if (!r.u32(f, second)) return r.context("Time", "second");
        break;
      case 4:
        if (!r.u32(f, microsecond)) return r.context("Time", "microsecond");
        break;
      case 5:
        if (!r.i32(f, out.offset_seconds.emplace())) return r.context("Time", "offset_seconds");
        break;
      case 6:
        if (!r.string(f, out.timezone_name.emplace())) return r.context("Time", "timezone_name");
        break;
      case 7:
        if (!r.u32(f, fold)) return r.context("Time", "fold");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end) || !check_zone_name(r, "Time.timezone_name", out.offset_seconds, out.timezone_name) ||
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

bool decode_date_time(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskDateTime& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  int32_t year = 0;
  uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, microsecond = 0;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.i32(f, year)) return r.context("DateTime", "year");
        break;
      case 2:
        if (!r.u32(f, month)) return r.context("DateTime", "month");
        break;
      case 3:
        if (!r.u32(f, day)) return r.context("DateTime", "day");
        break;
      case 4:
        if (!r.u32(f, hour)) return r.context("DateTime", "hour");
        break;
      case 5:
        if (!r.u32(f, minute)) return r.context("DateTime", "minute");
        break;
      case 6:
        if (!r.u32(f, second)) return r.context("DateTime", "second");
        break;
      case 7:
        if (!r.u32(f, microsecond)) return r.context("DateTime", "microsecond");
        break;
      case 8:
        if (!r.i32(f, out.offset_seconds.emplace())) return r.context("DateTime", "offset_seconds");
        break;
      case 9:
        if (!r.string(f, out.timezone_name.emplace())) return r.context("DateTime", "timezone_name");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end) ||
      !check_zone_name(r, "DateTime.timezone_name", out.offset_seconds, out.timezone_name) ||
      !check_date(r, {"DateTime.year", "DateTime.month", "DateTime.day"}, year, month, day) ||
      !check_clock(r, {"DateTime.hour", "DateTime.minute", "DateTime.second", "DateTime.microsecond"}, hour,
                   minute, second, microsecond) ||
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

bool check_normalized(WireReader& r, std::string_view field, int32_t v, int32_t limit) {
  if (v >= 0 && v < limit) return true;
  return fail_with(r, ConversionError::invalid_value(field, std::to_string(v) + " is outside the normalized range 0.." +
                                                                std::to_string(limit)));
}

bool decode_time_delta(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskTimeDelta& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  int32_t days = 0, seconds = 0, microseconds = 0;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.i32(f, days)) return r.context("TimeDelta", "days");
        break;
      case 2:
        if (!r.i32(f, seconds)) return r.context("TimeDelta", "seconds");
        break;
      case 3:
        if (!r.i32(f, microseconds)) return r.context("TimeDelta", "microseconds");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end) || !check_normalized(r, "TimeDelta.seconds", seconds, 86400) ||
      !check_normalized(r, "TimeDelta.microseconds", microseconds, 1000000)) {
    return false;
  }
  out = {days, static_cast<uint32_t>(seconds), static_cast<uint32_t>(microseconds)};
  return true;
}

bool decode_exception_value(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskExceptionValue& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  std::string name;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.string(f, name)) return r.context("Exception", "exc_type");
    } else if (f.field == 2) {
      if (!r.string(f, out.message.emplace())) return r.context("Exception", "arg");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  if (!r.close(end)) return false;
  auto exc = interp::exc_type_from_name(name);
  if (!exc) return fail_with(r, ConversionError::unknown_exception_type(name));
  out.exc_type = *exc;
  return true;
}

bool merge_type(WireReader& r, const WireKey& k, uint32_t budget, RawType& t) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, t.name)) return r.context("Type", "name");
        break;
      case 2:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("Type", "id");
        if (!merge_uuid(r, f, inner, t.id)) return r.context("Type", "id");
        break;
      case 3:
        if (!r.i32(f, t.origin)) return r.context("Type", "origin");
        break;
      case 4:
        if (!r.boolean(f, t.is_dataclass)) return r.context("Type", "is_dataclass");
        break;
      case 5:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("Type", "attrs");
        if (!t.attrs) t.attrs.emplace();
        if (!merge_pair_list(r, f, inner, *t.attrs)) return false;
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  return r.close(end);
}

bool copy_id(WireReader& r, std::string_view field, const std::string& data, interp::BoundaryId& id) {
  if (data.size() != id.size()) {
    return fail_with(r, ConversionError::invalid_value(field, uuid_length_text(data.size())));
  }
  std::memcpy(id.data(), data.data(), id.size());
  return true;
}

bool convert_type(WireReader& r, RawType& raw, interp::TeskType& out) {
  switch (raw.origin) {
    case 2:
    case 3: {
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
    case 0: return fail_with(r, ConversionError::invalid_value("Type", "origin must be specified"));
    case 1: {
      if (raw.id) return fail_with(r, ConversionError::invalid_value("Type", "a builtin type must not carry an id"));
      if (raw.attrs) {
        return fail_with(r, ConversionError::invalid_value("Type", "a builtin type must not carry attrs"));
      }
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
      return fail_with(r, ConversionError::invalid_value("Type.origin", "unknown origin " + std::to_string(raw.origin)));
  }
}

bool decode_class_instance(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskClassInstance& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  std::optional<RawType> type;
  std::optional<std::string> instance_id;
  std::optional<Pairs> attrs;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("ClassInstance", "type");
        if (!type) type.emplace();
        if (!merge_type(r, f, inner, *type)) return false;
        break;
      case 2:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("ClassInstance", "instance_id");
        if (!merge_uuid(r, f, inner, instance_id)) return r.context("ClassInstance", "instance_id");
        break;
      case 3:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("ClassInstance", "attrs");
        if (!attrs) attrs.emplace();
        if (!merge_pair_list(r, f, inner, *attrs)) return false;
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end)) return false;
  if (!type) return fail_with(r, ConversionError::missing_field("ClassInstance.type"));
  interp::TeskType t;
  if (!convert_type(r, *type, t)) return false;
  if (t.class_ptr() == nullptr) {
    return fail_with(r, ConversionError::invalid_value("ClassInstance.type", "must be a class type, not a builtin"));
  }
  if (!instance_id) return fail_with(r, ConversionError::missing_field("ClassInstance.instance_id"));
  if (!attrs) return fail_with(r, ConversionError::missing_field("ClassInstance.attrs"));
  if (!copy_id(r, "ClassInstance.instance_id", *instance_id, out.instance_id)) return false;
  out.type = std::move(t.class_type());
  out.attrs = std::move(*attrs);
  return true;
}

bool decode_function(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFunction& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.string(f, out.name)) return r.context("Function", "name");
    } else if (f.field == 2) {
      if (!r.string(f, out.docstring.emplace())) return r.context("Function", "docstring");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

bool decode_file_handle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskFileHandle& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  std::string mode;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    switch (f.field) {
      case 1:
        if (!r.string(f, out.path)) return r.context("FileHandle", "path");
        break;
      case 2:
        if (!r.string(f, mode)) return r.context("FileHandle", "mode");
        break;
      case 3:
        if (!r.u64(f, out.position)) return r.context("FileHandle", "position");
        break;
      default:
        if (!r.skip(f, inner)) return false;
    }
  }
  if (!r.close(end)) return false;
  auto parsed = interp::FileMode::parse(mode);
  if (!parsed.ok()) return fail_with(r, ConversionError::invalid_file_mode(mode));
  out.mode = *parsed;
  return true;
}

bool decode_cycle(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskCycle& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.u64(f, out.id)) return r.context("Cycle", "identity");
    } else if (f.field == 2) {
      if (!r.string(f, out.placeholder)) return r.context("Cycle", "placeholder");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

// One member of the kind one-of, checked and converted into `out`.
bool decode_kind(WireReader& r, const WireKey& k, uint32_t budget, TeskObject& out) {
  const WireType declared = k.field == 4 || k.field == 5 ? WireType::Varint
                            : k.field == 7               ? WireType::SixtyFourBit
                                                         : WireType::LengthDelimited;
  if (!r.expect(k, declared)) return r.context("TeskObject", "kind");
  switch (k.field) {
    case 1:
    case 2:
    case 3:
      if (!r.skip_message(k, budget)) return r.context("TeskObject", "kind");
      out = k.field == 1 ? TeskObject::ellipsis() : k.field == 2 ? TeskObject::none() : TeskObject::not_implemented();
      return true;
    case 4: {
      bool b;
      if (!r.boolean(k, b)) return r.context("TeskObject", "kind");
      out = TeskObject::boolean(b);
      return true;
    }
    case 5: {
      int64_t i;
      if (!r.sint64(k, i)) return r.context("TeskObject", "kind");
      out = TeskObject::integer(i);
      return true;
    }
    case 6: {
      interp::TeskBigInt b;
      if (!decode_big_int(r, k, budget, b)) return false;
      out = TeskObject::big_int(std::move(b));
      return true;
    }
    case 7: {
      uint64_t bits;
      if (!r.fixed64(k, bits)) return r.context("TeskObject", "kind");
      out = TeskObject::floating(std::bit_cast<double>(bits));
      return true;
    }
    case 8:
    case 9:
    case 27:
    case 29: {
      std::string text;
      if (!(k.field == 9 ? r.bytes(k, text) : r.string(k, text))) return r.context("TeskObject", "kind");
      out = k.field == 8   ? TeskObject::string(std::move(text))
            : k.field == 9 ? TeskObject::bytes(std::move(text))
            : k.field == 27 ? TeskObject::path(std::move(text))
                            : TeskObject::repr(std::move(text));
      return true;
    }
    case 11:
    case 12:
    case 15:
    case 16: {
      Values items;
      if (!decode_items(r, k, budget, items)) return false;
      out = k.field == 11   ? TeskObject::list(std::move(items))
            : k.field == 12 ? TeskObject::tuple(std::move(items))
            : k.field == 15 ? TeskObject::set(std::move(items))
                            : TeskObject::frozen_set(std::move(items));
      return true;
    }
    case 13: {
      interp::TeskNamedTuple t;
      if (!decode_named_tuple(r, k, budget, t)) return false;
      out = TeskObject::named_tuple(std::move(t));
      return true;
    }
    case 14: {
      Pairs pairs;
      if (!merge_pair_list(r, k, budget, pairs)) return false;
      out = TeskObject::dict(std::move(pairs));
      return true;
    }
    case 17: {
      interp::TeskDate d;
      if (!decode_date(r, k, budget, d)) return false;
      out = TeskObject::date(d);
      return true;
    }
    case 18: {
      interp::TeskTime t;
      if (!decode_time(r, k, budget, t)) return false;
      out = TeskObject::time(std::move(t));
      return true;
    }
    case 19: {
      interp::TeskDateTime t;
      if (!decode_date_time(r, k, budget, t)) return false;
      out = TeskObject::date_time(std::move(t));
      return true;
    }
    case 20: {
      interp::TeskTimeDelta t;
      if (!decode_time_delta(r, k, budget, t)) return false;
      out = TeskObject::time_delta(t);
      return true;
    }
    case 21: {
      interp::TeskTimeZone z;
      if (!merge_time_zone(r, k, budget, z.offset_seconds, z.name)) return false;
      if (!check_range(r, "TimeZone.offset_seconds", z.offset_seconds, -86399, 86399)) return false;
      out = TeskObject::time_zone(std::move(z));
      return true;
    }
    case 22: {
      interp::TeskExceptionValue e;
      if (!decode_exception_value(r, k, budget, e)) return false;
      out = TeskObject::exception(std::move(e));
      return true;
    }
    case 23: {
      RawType raw;
      interp::TeskType t;
      if (!merge_type(r, k, budget, raw) || !convert_type(r, raw, t)) return false;
      out = TeskObject::type(std::move(t));
      return true;
    }
    case 24: {
      interp::TeskClassInstance ci;
      if (!decode_class_instance(r, k, budget, ci)) return false;
      out = TeskObject::class_instance(std::move(ci));
      return true;
    }
    case 25: {
      interp::TeskFunction fn;
      if (!decode_function(r, k, budget, fn)) return false;
      out = TeskObject::function(std::move(fn));
      return true;
    }
    case 26: {
      std::string name;
      if (!r.string(k, name)) return r.context("TeskObject", "kind");
      auto fn = interp::builtin_function_from_name(name);
      if (!fn) return fail_with(r, ConversionError::unknown_builtin_function(name));
      out = TeskObject::builtin_function(*fn);
      return true;
    }
    case 28: {
      interp::TeskFileHandle h;
      if (!decode_file_handle(r, k, budget, h)) return false;
      out = TeskObject::file_handle(std::move(h));
      return true;
    }
    case 30: {
      interp::TeskCycle c;
      if (!decode_cycle(r, k, budget, c)) return false;
      out = TeskObject::cycle(std::move(c));
      return true;
    }
    default: fatal("decode_kind: not a kind field");
  }
}

bool is_kind_field(uint32_t field) { return field >= 1 && field <= 30 && field != 10; }

}  // namespace

void reset_decode_budget(uint64_t bytes) { g_budget_left = bytes; }
uint64_t decode_budget_left() { return g_budget_left; }

bool charge_value(WireReader& r, const TeskObject& v) {
  const uint64_t size = v.estimated_size();
  if (g_budget_left < size) return r.fail("frame exceeds decode memory budget");
  g_budget_left -= size;
  return true;
}

bool conversion_failure(WireReader& r, const ConversionError& e) { return fail_with(r, e); }

bool merge_time_zone(WireReader& r, const WireKey& k, uint32_t budget, int32_t& offset,
                     std::optional<std::string>& name) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      if (!r.i32(f, offset)) return r.context("TimeZone", "offset_seconds");
    } else if (f.field == 2) {
      if (!r.string(f, name.emplace())) return r.context("TimeZone", "name");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  return r.close(end);
}

// The fields of a TeskObject message up to `end`: the last kind member wins,
// an earlier one is dropped, not merged.
// The fields of a TeskObject message up to `end`, decoded into `slot`: the
// last kind member wins, an earlier one is dropped, not merged. `has_kind`
// tells whether any was met.
static bool value_fields(WireReader& r, size_t end, uint32_t budget, TeskObject& slot, bool& has_kind) {
  has_kind = false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (!is_kind_field(f.field)) {
      if (!r.skip(f, budget)) return false;
      continue;
    }
    if (!decode_kind(r, f, budget, slot) || !charge_value(r, slot)) return false;
    has_kind = true;
  }
  return r.close(end);
}

bool merge_value(WireReader& r, const WireKey& k, uint32_t budget, std::optional<TeskObject>& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  bool has_kind;
  out.emplace();
  const bool ok = value_fields(r, end, inner, *out, has_kind);
  if (!has_kind) out.reset();
  return ok;
}

Result<std::optional<TeskObject>, DecodeError> decode_value(ByteView body) {
  WireReader r(body);
  TeskObject slot;
  bool has_kind;
  if (!value_fields(r, body.size(), kRecursionBudget, slot, has_kind)) return err(r.take_error());
  if (!has_kind) return std::optional<TeskObject>();
  return std::optional<TeskObject>(std::move(slot));
}

// Decoded in place at the end of `out`, so that a value is never moved.
bool decode_required_value(WireReader& r, const WireKey& k, uint32_t budget, Values& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  out.emplace_back();
  bool has_kind;
  if (!value_fields(r, end, inner, out.back(), has_kind)) return false;
  if (!has_kind) {
    out.pop_back();
    return fail_with(r, ConversionError::missing_field("TeskObject.kind"));
  }
  return true;
}

bool decode_pair(WireReader& r, const WireKey& k, uint32_t budget, Pairs& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  bool has_key = false, has_value = false;
  std::optional<TeskObject> key, value;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (f.field == 1) {
      has_key = true;
      if (!merge_value(r, f, inner, key)) return r.context("Pair", "key");
    } else if (f.field == 2) {
      has_value = true;
      if (!merge_value(r, f, inner, value)) return r.context("Pair", "value");
    } else if (!r.skip(f, inner)) {
      return false;
    }
  }
  if (!r.close(end)) return false;
  if (!has_key) return fail_with(r, ConversionError::missing_field("Pair.key"));
  if (!has_value) return fail_with(r, ConversionError::missing_field("Pair.value"));
  if (!key || !value) return fail_with(r, ConversionError::missing_field("TeskObject.kind"));
  out.push_back({std::move(*key), std::move(*value)});
  return true;
}

}  // namespace jeq::engine
