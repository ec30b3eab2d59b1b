#include "interp/heap/hash.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/date_hash.h"
#include "interp/heap/names.h"
#include "interp/heap/walks.h"
#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

using HashResult = Result<uint64_t, RunError>;

// Shared by every run of the process: each word is written with the same
// value by whoever computes it first, so relaxed atomics suffice.
std::array<std::atomic<uint64_t>, 128> g_one_char_codes{};
std::array<std::atomic<uint64_t>, kStaticStringCount> g_static_codes{};

uint64_t int_code(int64_t i) { return int_hash_code(i); }

uint64_t sip_le64(uint64_t x) {
  SipHasher13 h;
  h.write_le64(x);
  return hash_code_from_raw(h.finish());
}

uint64_t float_code(double x) {
  if (!std::isfinite(x) || std::trunc(x) != x) {
    uint64_t bits;
    std::memcpy(&bits, &x, 8);
    return int_code(static_cast<int64_t>(bits));
  }
  if (x >= -9223372036854775808.0 && x < 9223372036854775808.0) return int_code(static_cast<int64_t>(x));
  const auto big = float_to_big_int(x);
  if (!big) fatal("finite f64 converts to BigInt");
  return long_int_hash_code(*big);
}

uint64_t builtin_code(const Value& v) {
  const BuiltinKind k = v.as_builtin();
  SipHasher13 h;
  switch (k.variant) {
    case BuiltinVariant::Function:
      h.write_le64(0);
      h.write_u8(static_cast<uint8_t>(k.function));
      break;
    case BuiltinVariant::ExcType:
      h.write_le64(1);
      h.write_le64(static_cast<uint64_t>(k.exc));
      break;
    case BuiltinVariant::Type:
      h.write_le64(2);
      h.write_le64(static_cast<uint64_t>(k.type.code));
      if (k.type.code == TypeCode::Instance) h.write_le64(k.type.class_id);
      if (k.type.code == TypeCode::Exception) h.write_le64(static_cast<uint64_t>(k.type.exc));
      break;
  }
  return hash_code_from_raw(h.finish());
}

uint64_t module_function_code(const Value& v) {
  const ModuleFunctionKind k = v.as_module_function();
  SipHasher13 h;
  h.write_le64(static_cast<uint64_t>(k.module));
  if (k.module == ModuleKind::Dataclasses) {
    h.write_le64(k.function);
    if (k.function == static_cast<uint8_t>(DataclassesFn::Configured)) {
      // The hash writes eq first; the identity key packs frozen first.
      h.write_u8(k.options.eq ? 1 : 0);
      h.write_u8(k.options.frozen ? 1 : 0);
    }
  } else if (module_has_inner_function(k.module)) {
    h.write_le64(k.function);
  }
  return hash_code_from_raw(h.finish());
}

uint64_t function_code(FunctionId f) {
  SipHasher13 h;
  h.write_le32(f);
  return hash_code_from_raw(h.finish());
}

uint64_t string_id_code(StringId id, const Interns& interns) {
  if (id >= kFirstProgramString) return interns.program_str(id).hash;
  return static_str_hash_code(id);
}

// Element count of a range in 128-bit arithmetic, clamped to 64 bits.
uint64_t range_len(const Range& r) {
  if (r.step == 0) return 0;
  const __int128 diff = static_cast<__int128>(r.stop) - r.start;
  __int128 q = diff / r.step;
  const __int128 rem = diff % r.step;
  if (rem != 0 && ((rem > 0) == (r.step > 0))) q += 1;
  if (q <= 0) return 0;
  return static_cast<uint64_t>(q);
}

uint64_t range_code(const Range& r) {
  const uint64_t n = range_len(r);
  SipHasher13 h;
  h.write_le64(n);
  if (n >= 1) h.write_le64(static_cast<uint64_t>(r.start));
  if (n >= 2) h.write_le64(static_cast<uint64_t>(r.step));
  return hash_code_from_raw(h.finish());
}

uint64_t slice_code(const Slice& s) {
  SipHasher13 h;
  for (const auto& part : {s.start, s.stop, s.step}) {
    if (part) {
      h.write_le64(1);
      h.write_le64(static_cast<uint64_t>(*part));
    } else {
      h.write_le64(0);
    }
  }
  return hash_code_from_raw(h.finish());
}

uint64_t str_code_cached(const std::string& text, uint64_t& cache) {
  if (cache == 0) cache = hash_code_from_raw(str_hash_raw(text));
  return cache;
}

// The hash code of a value that hashes without running code, allocating,
// or holding anything to recurse into (a number or a text); 0 for any
// other, which the general hash then takes.
[[gnu::always_inline]] inline uint64_t leaf_code(const Value& v, Heap& heap, const Interns& interns) {
  switch (v.kind()) {
    case ValueKind::Int: return int_code(v.as_int());
    case ValueKind::Bool: return int_code(v.as_bool() ? 1 : 0);
    case ValueKind::Float: return float_code(v.as_float());
    case ValueKind::InternString: return string_id_code(v.as_string_id(), interns);
    case ValueKind::Ref: {
      HeapStr* str = heap.get(v.as_ref()).get<HeapStr>();
      return str == nullptr ? 0 : str_code_cached(str->text, str->hash_cache);
    }
    default: return 0;
  }
}

// The word an item other than an int writes, or 0 (no code is the
// complement of 0) when the item is no number or text.
[[gnu::noinline]] uint64_t leaf_item_word(const Value& item, Heap& heap, const Interns& interns, bool& leaf) {
  const uint64_t code = leaf_code(item, heap, interns);
  leaf = code != 0;
  return static_cast<uint64_t>(hash_from_code(code));
}

// A tuple of numbers and texts (the usual key) hashed in place: nothing can
// recurse, so the level the general hash enters is only checked, as its
// refusal must still be raised. 0 when an item is of another kind or the
// level is refused; the general hash then starts afresh. A tuple shorter
// than the general hash's interval between time checks needs none.
[[gnu::always_inline]] inline uint64_t leaf_tuple_code(const Tuple& t, InterpContext& ctx) {
  const uint64_t n = t.items.size();
  if (n >= 63 || ctx.native_levels_left() == 0) return 0;
  const Value* item = t.items.data();
  const Value* const end = item + n;
  WordSip h;
  for (; item != end; ++item) {
    // An int, the usual item, hashes to its own value (-1 as -2): no
    // dispatch on kind, and no call.
    if (item->is(ValueKind::Int)) [[likely]] {
      h.word(int_stored_hash(item->as_int()));
      continue;
    }
    // A heap str hashed before, the usual text item, from its cache.
    if (item->is(ValueKind::Ref)) {
      const HeapStr* s = ctx.heap().get(item->as_ref()).get<HeapStr>();
      if (s != nullptr && s->hash_cache != 0) {
        h.word(static_cast<uint64_t>(hash_from_code(s->hash_cache)));
        continue;
      }
    }
    bool leaf = false;
    const uint64_t word = leaf_item_word(*item, ctx.heap(), ctx.interns(), leaf);
    if (!leaf) return 0;
    h.word(word);
  }
  return hash_code_from_raw(h.finish(n));
}

// Tuples and named tuples hash their items in order; an unhashable item
// makes the whole unhashable (code 0).
template <class Walk, class T>
HashResult sequence_code(const T& t, InterpContext& ctx) {
  if (t.hash_cache != 0) return t.hash_cache;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  Walk walk(ctx.heap(), t);
  SipHasher13 h;
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (*step == nullptr) break;
    auto item = value_hash(**step, ctx);
    JEQ_TRY(item);
    if (*item == 0) return uint64_t(0);
    h.write_le64(static_cast<uint64_t>(hash_from_code(*item)));
  }
  return hash_code_from_raw(h.finish());
}

// A tuple cannot change, so its items are read in place; only a heap item,
// whose hash may run code, is held while it is hashed. The time limit is
// checked at the steps a walk of the tuple would check it.
HashResult tuple_code(const Tuple& t, InterpContext& ctx) {
  if (t.hash_cache != 0) return t.hash_cache;
  if (const uint64_t leaf = leaf_tuple_code(t, ctx)) return leaf;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  Heap& heap = ctx.heap();
  SipHasher13 h;
  for (uint64_t i = 0;; ++i) {
    if (auto c = heap.tracker().check_time_every_64(i); !c.ok()) return err(c.error().into_run_error());
    if (i >= t.items.size()) break;
    const Value item = t.items[i];
    HashResult code = uint64_t(0);
    if (item.is(ValueKind::Int)) {
      code = int_code(item.as_int());
    } else if (item.is(ValueKind::Ref)) {
      OwnedValue held(heap, clone_ref(item, heap));
      code = value_hash(held.get(), ctx);
    } else {
      code = value_hash(item, ctx);
    }
    JEQ_TRY(code);
    if (*code == 0) return uint64_t(0);
    h.write_le64(static_cast<uint64_t>(hash_from_code(*code)));
  }
  return hash_code_from_raw(h.finish());
}

HashResult named_tuple_code(const NamedTuple& t, InterpContext& ctx) { return sequence_code<NamedTupleWalk>(t, ctx); }

HashResult frozenset_code(const FrozenSet& s, InterpContext& ctx) {
  if (s.hash_cache != 0) return s.hash_cache;
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  SetWalk walk(ctx.heap(), s.storage);
  uint64_t x = 0;
  for (;;) {
    auto step = walk.advance_checked();
    JEQ_TRY(step);
    if (*step == nullptr) break;
    auto item = set_element_hash(**step, ctx);
    JEQ_TRY(item);
    x ^= static_cast<uint64_t>(*item);
  }
  return int_code(static_cast<int64_t>(x));
}

// A frozen dataclass with eq hashes like the tuple of its field values.
HashResult field_code(HeapId instance, HeapId cls, InterpContext& ctx) {
  DepthGuard depth(ctx);
  JEQ_TRY(depth);
  Heap& heap = ctx.heap();
  std::vector<std::pair<StringId, bool>> fields;
  if (auto dict = is_dataclass(heap, ctx.interns(), cls)) fields = dataclass_field_list(heap, *dict);
  SipHasher13 h;
  for (const auto& [name, has_default] : fields) {
    auto attr = ctx.instance_getattr(instance, name);
    JEQ_TRY(attr);
    if (!attr->has_value()) {
      return err(no_attribute_error(class_name(heap, ctx.interns(), cls), ctx.interns().get_str(name)));
    }
    OwnedValue value(heap, **attr);
    auto code = value_hash(value.get(), ctx);
    JEQ_TRY(code);
    if (*code == 0) {
      auto name = unhashable_type_name(value.get(), ctx);
      JEQ_TRY(name);
      return err(exc_error(ExcType::TypeError, "unhashable type: '" + *name + "'"));
    }
    h.write_le64(static_cast<uint64_t>(hash_from_code(*code)));
  }
  return hash_code_from_raw(h.finish());
}

bool is_integer_result(const Value& v, const Heap& heap) {
  if (v.is(ValueKind::Bool) || v.is(ValueKind::Int) || v.is(ValueKind::InternLongInt)) return true;
  return v.is(ValueKind::Ref) && heap.get(v.as_ref()).kind() == HeapKind::LongInt;
}

HashResult instance_code(HeapId instance, HeapId cls, InterpContext& ctx) {
  Heap& heap = ctx.heap();
  const Interns& interns = ctx.interns();
  const Value* hash_fn = class_method_lookup(heap, interns, cls, "__hash__");
  const bool has_eq = class_method_lookup(heap, interns, cls, "__eq__") != nullptr;
  if (const auto flags = class_dataclass_flags(heap, interns, cls); flags && flags->eq) {
    if (hash_fn == nullptr || (hash_fn->is(ValueKind::None) && has_eq)) {
      if (!flags->frozen) return uint64_t(0);
      return field_code(instance, cls, ctx);
    }
  }
  if (hash_fn == nullptr) {
    if (has_eq) return uint64_t(0);
    return sip_le64(instance);
  }
  if (hash_fn->is(ValueKind::None)) return uint64_t(0);
  auto called = ctx.call_instance_dunder(instance, "__hash__", {});
  JEQ_TRY(called);
  if (!called->has_value()) return err(RunError::internal("instance_user_hash: __hash__ vanished from the class"));
  OwnedValue result(heap, **called);
  if (!is_integer_result(result.get(), heap)) {
    return err(exc_error(ExcType::TypeError, "__hash__ method should return an integer, not " +
                                                 value_type_name(result.get(), heap, interns)));
  }
  return value_hash(result.get(), ctx);
}

HashResult ref_code(HeapId id, InterpContext& ctx) {
  Heap& heap = ctx.heap();
  HeapPtr p = heap.read_ptr(id);
  HeapObject& o = p.object();
  switch (o.kind()) {
    case HeapKind::Str: {
      auto* s = o.get<HeapStr>();
      return str_code_cached(s->text, s->hash_cache);
    }
    case HeapKind::Path: {
      auto* s = o.get<Path>();
      return str_code_cached(s->text, s->hash_cache);
    }
    case HeapKind::Bytes: {
      auto* b = o.get<HeapBytes>();
      if (b->hash_cache == 0) b->hash_cache = hash_code_from_raw(bytes_hash_raw(b->bytes));
      return b->hash_cache;
    }
    case HeapKind::LongInt: return long_int_hash_code(o.get<LongInt>()->value);
    case HeapKind::Tuple: {
      auto r = tuple_code(*o.get<Tuple>(), ctx);
      if (r.ok() && *r != 0) o.get<Tuple>()->hash_cache = *r;
      return r;
    }
    case HeapKind::NamedTuple: {
      auto r = named_tuple_code(*o.get<NamedTuple>(), ctx);
      if (r.ok() && *r != 0) o.get<NamedTuple>()->hash_cache = *r;
      return r;
    }
    case HeapKind::FrozenSet: {
      auto r = frozenset_code(*o.get<FrozenSet>(), ctx);
      if (r.ok()) o.get<FrozenSet>()->hash_cache = *r;
      return r;
    }
    case HeapKind::Range: return range_code(*o.get<Range>());
    case HeapKind::Slice: return slice_code(*o.get<Slice>());
    case HeapKind::Closure: return function_code(o.get<Closure>()->function);
    case HeapKind::FunctionDefaults: return function_code(o.get<FunctionDefaults>()->function);
    case HeapKind::Date: return date_hash_code(*o.get<Date>());
    case HeapKind::DateTime: return datetime_hash_code(*o.get<DateTime>());
    case HeapKind::Time: return time_hash_code(*o.get<Time>(), heap);
    case HeapKind::TimeDelta: return timedelta_hash_code(*o.get<TimeDelta>());
    case HeapKind::TimeZone: return timezone_hash_code(*o.get<TimeZone>());
    case HeapKind::HostClassType: {
      SipHasher13 h;
      h.write_le64(16);
      const BoundaryId& uuid = o.get<HostClassType>()->uuid;
      h.write(uuid.data(), uuid.size());
      return hash_code_from_raw(h.finish());
    }
    case HeapKind::ClassObject:
    case HeapKind::NamedTupleClass:
    case HeapKind::BoundMethod:
    case HeapKind::DataclassField:
    case HeapKind::DataclassParams:
    case HeapKind::Partial:
    case HeapKind::Cell:
    case HeapKind::ExternalFunction: return sip_le64(id);
    case HeapKind::Instance: return instance_code(id, o.get<Instance>()->class_id, ctx);
    default: return uint64_t(0);
  }
}

}  // namespace

uint64_t heap_str_hash_code(HeapStr& s) { return str_code_cached(s.text, s.hash_cache); }

// The table's text is read once, for the caller and for a first hash alike.
uint64_t builtin_str_hash_code(StringId id, std::string_view& text) {
  std::atomic<uint64_t>* slot = nullptr;
  if (id < 128) {
    text = one_char_text(id);
    slot = &g_one_char_codes[id];
  } else {
    text = static_string_text(id);  // fatal outside the static names
    slot = &g_static_codes[id - kFirstStaticString];
  }
  uint64_t code = slot->load(std::memory_order_relaxed);
  if (code == 0) {
    code = hash_code_from_raw(str_hash_raw(text));
    slot->store(code, std::memory_order_relaxed);
  }
  return code;
}

uint64_t tuple_leaf_hash_code(Tuple& t, InterpContext& ctx) {
  if (t.hash_cache != 0) return t.hash_cache;
  const uint64_t leaf = leaf_tuple_code(t, ctx);
  // Kept as the general hash keeps it.
  t.hash_cache = leaf;
  return leaf;
}

uint64_t static_str_hash_code(StringId id) {
  std::string_view text;
  return builtin_str_hash_code(id, text);
}

Result<uint64_t, RunError> value_hash_of_any(const Value& v, InterpContext& ctx) {
  switch (v.kind()) {
    case ValueKind::Undefined:
    case ValueKind::Ellipsis:
    case ValueKind::NotImplemented:
    case ValueKind::None: return sip_le64(static_cast<uint64_t>(v.kind()));
    case ValueKind::Bool: return int_code(v.as_bool() ? 1 : 0);
    case ValueKind::Int: return int_code(v.as_int());
    case ValueKind::Float: return float_code(v.as_float());
    case ValueKind::InternString: return string_id_code(v.as_string_id(), ctx.interns());
    case ValueKind::InternBytes: return ctx.interns().bytes(v.as_bytes_id()).hash;
    case ValueKind::InternLongInt: return ctx.interns().long_int(v.as_long_int_id()).hash;
    case ValueKind::Builtin: return builtin_code(v);
    case ValueKind::ModuleFunction: return module_function_code(v);
    case ValueKind::DefFunction: return function_code(v.as_function_id());
    case ValueKind::Marker: {
      SipHasher13 h;
      h.write_le16(static_cast<uint16_t>(id_of(v.as_marker().name)));
      return hash_code_from_raw(h.finish());
    }
    case ValueKind::Property: return hash_code_from_raw(SipHasher13().finish());
    case ValueKind::Ref: {
      // A str or tuple hashed before answers from its cache without a
      // reader: keys are hashed at every lookup.
      HeapObject& o = ctx.heap().get(v.as_ref());
      if (const HeapStr* s = o.get<HeapStr>(); s != nullptr && s->hash_cache != 0) return s->hash_cache;
      if (Tuple* t = o.get<Tuple>(); t != nullptr) {
        if (t->hash_cache != 0) return t->hash_cache;
        if (const uint64_t leaf = leaf_tuple_code(*t, ctx)) {
          t->hash_cache = leaf;
          return leaf;
        }
        // A tuple of values that are no heap objects is hashed with no
        // code run and nothing allocated, so it needs no reader either.
        if (std::none_of(t->items.begin(), t->items.end(), [](const Value& i) { return i.is(ValueKind::Ref); })) {
          auto r = tuple_code(*t, ctx);
          if (r.ok() && *r != 0) t->hash_cache = *r;
          return r;
        }
      }
      return ref_code(v.as_ref(), ctx);
    }
  }
  fatal("invalid Value variant");
}

Result<std::string, RunError> unhashable_type_name(const Value& value, InterpContext& ctx) {
  Heap& heap = ctx.heap();
  Value v = value;
  // Descends into the first unhashable item of nested tuples without recursion.
  for (;;) {
    ItemsPtr items = nullptr;
    if (v.is(ValueKind::Ref)) {
      const HeapObject& o = heap.get(v.as_ref());
      if (const auto* t = o.get<Tuple>()) items = &t->items;
      if (const auto* n = o.get<NamedTuple>()) items = &n->items;
    }
    if (items == nullptr) break;
    const HeapId holder = v.as_ref();
    HeapPtr keep = heap.read_ptr(holder);
    std::optional<Value> bad;
    for (size_t i = 0; i < items->size(); ++i) {
      const Value item = (*items)[i];
      auto code = value_hash(item, ctx);
      JEQ_TRY(code);
      if (*code == 0) {
        bad = item;
        break;
      }
    }
    if (!bad) break;
    v = *bad;
  }
  return value_type_name(v, heap, ctx.interns());
}

RunError unhashable_use_error(const Value& v, std::string_view role, InterpContext& ctx) {
  auto inner = unhashable_type_name(v, ctx);
  if (!inner.ok()) return inner.take_error();
  return exc_error(ExcType::TypeError, "cannot use '" + value_type_name(v, ctx.heap(), ctx.interns()) + "' as a " +
                                           std::string(role) + " (unhashable type: '" + *inner + "')");
}

Result<int64_t, RunError> set_element_hash_of_any(const Value& v, InterpContext& ctx) {
  auto code = value_hash(v, ctx);
  JEQ_TRY(code);
  if (*code != 0) return hash_from_code(*code);
  return err(unhashable_use_error(v, "set element", ctx));
}

std::optional<BigInt> float_to_big_int(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double t = std::trunc(x);
  if (t == 0) return BigInt();
  int exp = 0;
  const double m = std::frexp(std::fabs(t), &exp);  // |t| = m * 2^exp, m in [0.5, 1)
  const auto mant = static_cast<uint64_t>(std::ldexp(m, 53));
  const int shift = exp - 53;
  std::vector<uint64_t> digits;
  if (shift <= 0) {
    digits.push_back(mant >> (-shift));
  } else {
    const int words = shift / 64;
    const int bits = shift % 64;
    digits.assign(static_cast<size_t>(words), 0);
    digits.push_back(mant << bits);
    if (bits != 0) digits.push_back(mant >> (64 - bits));
  }
  auto r = BigInt::from_magnitude(t < 0 ? BigIntSign::Negative : BigIntSign::Positive, digits);
  if (!r.ok()) return std::nullopt;
  return std::move(r).value();
}

int long_int_cmp_float(const BigInt& b, double x) {
  if (std::isnan(x)) fatal("long_int_cmp_float: NaN has no order");
  const int c = mpz_cmp_d(b.raw(), x);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace jeq::interp
