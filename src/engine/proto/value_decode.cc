// Reading exchange values. Each kind's message is checked and turned into
// its value as soon as it has been read; containers are filled element by
// element and never reserve a count they were told. Failures of the wire
// inside a kind's message name that message and field; the checks on
// decoded values fail with a ConversionError text and no field names.
#include <bit>

#include "engine/proto/value_codec.h"
#include "engine/proto/value_decode_kinds.h"

namespace jeq::engine {

using interp::TeskObject;
using interp::TeskPair;
using value_decode::fail_with;

namespace {

// Decodes value messages and charges their cost to this per-thread counter. value_fields reads one
// message, decode_kind turns a kind member into a TeskObject, and charge_value takes its estimated
// size off the counter. Containers come back to value_fields through decode_required_value or
// decode_pair, so inner values are charged before the one that holds them. The counter only falls
// until reset_decode_budget sets it again, so it has to be reset before each frame or earlier
// frames count against the next. merge_value leaves its target empty when no kind is named, while
// decode_required_value fails.
thread_local uint64_t g_budget_left = kDecodeMemoryBudget;

using Values = std::vector<TeskObject>;

// Serves list, tuple, set and frozen set, whose messages share one layout. Items are kept in wire
// order, duplicates included.
bool decode_items(WireReader& r, const WireKey& k, uint32_t budget, Values& items) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field != 1) return r.skip(f, in);
    // The wire type is checked here because decode_required_value opens the field as a message
    // without checking it.
    if (!r.expect(f, WireType::LengthDelimited)) return r.context("ItemList", "items");
    return decode_required_value(r, f, in, items);
  });
}

bool decode_named_tuple(WireReader& r, const WireKey& k, uint32_t budget, interp::TeskNamedTuple& t) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    switch (f.field) {
      case 1: return r.string(f, t.type_name) || r.context("NamedTupleValue", "type_name");
      // The slot is added first and the name read into it. A failed read leaves that slot behind,
      // which does no harm because kind_of then drops the whole payload.
      case 2: return r.string(f, t.field_names.emplace_back()) || r.context("NamedTupleValue", "field_names");
      case 3:
        if (!r.expect(f, WireType::LengthDelimited)) return r.context("NamedTupleValue", "values");
        return decode_required_value(r, f, in, t.values);
      default: return r.skip(f, in);
    }
  });
}

// Decodes a kind message of type T with `decode` and makes it a value with `make`.
template <class T, class Decode, class Make>
bool kind_of(WireReader& r, const WireKey& k, uint32_t budget, TeskObject& out, Decode&& decode, Make&& make) {
  // The payload starts from its empty state, so fields missing on the wire keep their defaults.
  // `out` is assigned only after the decoder has succeeded.
  T payload{};
  if (!decode(r, k, budget, payload)) return false;
  out = make(std::move(payload));
  return true;
}

// One member of the kind one-of, checked and converted into `out`.
bool decode_kind(WireReader& r, const WireKey& k, uint32_t budget, TeskObject& out) {
  namespace d = value_decode;
  // Settles the wire type before the switch, so the cases can read or open the field directly. A
  // field 5 that arrives length-delimited, for instance, fails here and is reported as
  // TeskObject.kind. A new scalar kind has to be added to this choice too.
  const WireType declared = k.field == 4 || k.field == 5 ? WireType::Varint
                            : k.field == 7               ? WireType::SixtyFourBit
                                                         : WireType::LengthDelimited;
  if (!r.expect(k, declared)) return r.context("TeskObject", "kind");
  switch (k.field) {
    case 1:
    case 2:
    case 3:
      // These three kinds carry no data: the field number picks the value and the message's
      // contents are skipped.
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
      // Protobuf's sint64 is zigzag coded, so small negative numbers stay short: 1 on the wire is
      // -1, 2 is 1 and 3 is -2.
      if (!r.sint64(k, i)) return r.context("TeskObject", "kind");
      out = TeskObject::integer(i);
      return true;
    }
    case 7: {
      uint64_t bits;
      if (!r.fixed64(k, bits)) return r.context("TeskObject", "kind");
      // Reinterprets the eight bytes as a double without a numeric conversion; 0x3FF0000000000000
      // becomes 1.0.
      out = TeskObject::floating(std::bit_cast<double>(bits));
      return true;
    }
    case 8:
    case 9:
    case 27:
    case 29: {
      std::string text;
      if (!(k.field == 9 ? r.bytes(k, text) : r.string(k, text))) return r.context("TeskObject", "kind");
      out = k.field == 8    ? TeskObject::string(std::move(text))
            : k.field == 9  ? TeskObject::bytes(std::move(text))
            : k.field == 27 ? TeskObject::path(std::move(text))
                            : TeskObject::repr(std::move(text));
      return true;
    }
    case 26: {
      std::string name;
      if (!r.string(k, name)) return r.context("TeskObject", "kind");
      auto fn = interp::builtin_function_from_name(name);
      // The name must resolve to a known builtin; an unknown one fails the decode rather than
      // yielding a placeholder.
      if (!fn) return fail_with(r, ConversionError::unknown_builtin_function(name));
      out = TeskObject::builtin_function(*fn);
      return true;
    }
    case 11:
    case 12:
    case 15:
    case 16:
      // One decoder fills the items and the field number then picks the constructor.
      return kind_of<Values>(r, k, budget, out, decode_items, [&](Values items) {
        return k.field == 11   ? TeskObject::list(std::move(items))
               : k.field == 12 ? TeskObject::tuple(std::move(items))
               : k.field == 15 ? TeskObject::set(std::move(items))
                               : TeskObject::frozen_set(std::move(items));
      });
    case 6:
      return kind_of<interp::TeskBigInt>(r, k, budget, out, d::decode_big_int,
                                         [](auto v) { return TeskObject::big_int(std::move(v)); });
    case 13: return kind_of<interp::TeskNamedTuple>(r, k, budget, out, decode_named_tuple, TeskObject::named_tuple);
    case 14: return kind_of<d::Pairs>(r, k, budget, out, d::merge_pair_list, TeskObject::dict);
    case 17: return kind_of<interp::TeskDate>(r, k, budget, out, d::decode_date, TeskObject::date);
    case 18: return kind_of<interp::TeskTime>(r, k, budget, out, d::decode_time, TeskObject::time);
    case 19: return kind_of<interp::TeskDateTime>(r, k, budget, out, d::decode_date_time, TeskObject::date_time);
    case 20: return kind_of<interp::TeskTimeDelta>(r, k, budget, out, d::decode_time_delta, TeskObject::time_delta);
    case 21: {
      interp::TeskTimeZone z;
      if (!merge_time_zone(r, k, budget, z.offset_seconds, z.name)) return false;
      // merge_time_zone leaves the offset unchecked, so the range is enforced here: strictly less
      // than a day either way. 86399 passes and 86400 fails.
      if (!value_decode::check_range(r, "TimeZone.offset_seconds", z.offset_seconds, -86399, 86399)) return false;
      out = TeskObject::time_zone(std::move(z));
      return true;
    }
    case 22:
      return kind_of<interp::TeskExceptionValue>(r, k, budget, out, d::decode_exception_value, TeskObject::exception);
    case 23: return kind_of<interp::TeskType>(r, k, budget, out, d::decode_type, TeskObject::type);
    case 24:
      return kind_of<interp::TeskClassInstance>(r, k, budget, out, d::decode_class_instance,
                                                TeskObject::class_instance);
    case 25: return kind_of<interp::TeskFunction>(r, k, budget, out, d::decode_function, TeskObject::function);
    case 28: return kind_of<interp::TeskFileHandle>(r, k, budget, out, d::decode_file_handle, TeskObject::file_handle);
    case 30: return kind_of<interp::TeskCycle>(r, k, budget, out, d::decode_cycle, TeskObject::cycle);
    // Reached only if is_kind_field accepts a number that the switch lacks, so the two must be
    // changed together.
    default: fatal("decode_kind: not a kind field");
  }
}

// Field 10 is not a kind; like numbers above 30 it is skipped as an unknown field.
bool is_kind_field(uint32_t field) { return field >= 1 && field <= 30 && field != 10; }

// The fields of a TeskObject message up to `end`, decoded into `slot`: the
// last kind member wins, an earlier one is dropped, not merged. `has_kind`
// tells whether any was met.
bool value_fields(WireReader& r, size_t end, uint32_t budget, TeskObject& slot, bool& has_kind) {
  // Cleared before anything can fail, because callers pass it uninitialised and merge_value reads
  // it even after a failure.
  has_kind = false;
  WireKey f;
  while (r.more(end)) {
    if (!r.key(f)) return false;
    if (!is_kind_field(f.field)) {
      if (!r.skip(f, budget)) return false;
      continue;
    }
    // Each kind member is charged as it completes. When a later member replaces an earlier one,
    // the charge for the dropped value is not given back.
    if (!decode_kind(r, f, budget, slot) || !charge_value(r, slot)) return false;
    has_kind = true;
  }
  return r.close(end);
}

}  // namespace

void reset_decode_budget(uint64_t bytes) { g_budget_left = bytes; }
uint64_t decode_budget_left() { return g_budget_left; }

bool charge_value(WireReader& r, const TeskObject& v) {
  const uint64_t size = v.estimated_size();
  // Comparing before subtracting keeps the unsigned counter from wrapping. A value that costs
  // exactly what is left still passes and brings it to 0.
  if (g_budget_left < size) return r.fail("frame exceeds decode memory budget");
  g_budget_left -= size;
  return true;
}

bool conversion_failure(WireReader& r, const ConversionError& e) { return fail_with(r, e); }

bool merge_time_zone(WireReader& r, const WireKey& k, uint32_t budget, int32_t& offset,
                     std::optional<std::string>& name) {
  return r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) return r.i32(f, offset) || r.context("TimeZone", "offset_seconds");
    // The emplace marks the name as present even when its text is empty, and replaces a name read
    // earlier.
    if (f.field == 2) return r.string(f, name.emplace()) || r.context("TimeZone", "name");
    return r.skip(f, in);
  });
}

bool merge_value(WireReader& r, const WireKey& k, uint32_t budget, std::optional<TeskObject>& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  bool has_kind;
  // Starts from a fresh value, so a repeated message replaces the earlier one instead of merging
  // with it.
  out.emplace();
  const bool ok = value_fields(r, end, inner, *out, has_kind);
  // Also empties `out` when reading failed before any kind member was decoded. After a later
  // failure `out` may still hold a value, so callers must go by the return value.
  if (!has_kind) out.reset();
  return ok;
}

Result<std::optional<TeskObject>, DecodeError> decode_value(ByteView body) {
  WireReader r(body);
  TeskObject slot;
  bool has_kind;
  // The body has no enclosing field to open, so its full size serves as the end and the recursion
  // budget starts at its full value.
  if (!value_fields(r, body.size(), kRecursionBudget, slot, has_kind)) return err(r.take_error());
  if (!has_kind) return std::optional<TeskObject>();
  return std::optional<TeskObject>(std::move(slot));
}

// Decoded in place at the end of `out`, so that a value is never moved.
bool decode_required_value(WireReader& r, const WireKey& k, uint32_t budget, Values& out) {
  size_t end;
  uint32_t inner;
  if (!r.open(k, budget, end, inner)) return false;
  // The reference to the new element stays valid while it is filled, because nested values are
  // collected in their own payload and never appended to `out`.
  out.emplace_back();
  bool has_kind;
  if (!value_fields(r, end, inner, out.back(), has_kind)) return false;
  if (!has_kind) {
    // Takes the empty slot back out before failing. The wire failure above leaves its unfinished
    // element in place, so the list is not to be used after a false return.
    out.pop_back();
    return fail_with(r, ConversionError::missing_field("TeskObject.kind"));
  }
  return true;
}

bool decode_pair(WireReader& r, const WireKey& k, uint32_t budget, std::vector<TeskPair>& out) {
  // The flags record that a field was met, apart from whether its value named a kind, since the
  // two cases give different errors.
  bool has_key = false, has_value = false;
  std::optional<TeskObject> key, value;
  const bool read = r.message(k, budget, [&](const WireKey& f, uint32_t in) {
    if (f.field == 1) {
      has_key = true;
      return merge_value(r, f, in, key) || r.context("Pair", "key");
    }
    if (f.field == 2) {
      has_value = true;
      return merge_value(r, f, in, value) || r.context("Pair", "value");
    }
    return r.skip(f, in);
  });
  if (!read) return false;
  // These checks run after the whole pair has been read, in a fixed order. A pair with an empty
  // key message and no value is therefore reported as missing Pair.value, not TeskObject.kind.
  if (!has_key) return fail_with(r, ConversionError::missing_field("Pair.key"));
  if (!has_value) return fail_with(r, ConversionError::missing_field("Pair.value"));
  if (!key || !value) return fail_with(r, ConversionError::missing_field("TeskObject.kind"));
  out.push_back({std::move(*key), std::move(*value)});
  return true;
}

}  // namespace jeq::engine
