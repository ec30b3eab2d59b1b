// Measuring and encoding share one walk over the value; only the sink
// differs, so the measured size is the encoded size by construction.
#include <cstring>
#include <vector>

#include "base/result.h"
#include "store/artifact/value_codec.h"

namespace jeq::store {

using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;

namespace {

using F = ValueCodecFailure;

// Counts seven value bits per byte, with a minimum of one byte, so 0 takes 1, 127 takes 1 and 300
// takes 2. It has to agree with the loop in AreaSink::varint, or a measured size would no longer
// match the encoded bytes.
size_t varint_length(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Folds the sign into the lowest bit so that small negative numbers stay short as varints: 0, -1,
// 1, -2 become 0, 1, 2, 3. The left shift is done unsigned because the top bit may be lost; the
// right shift of the signed value yields all ones for a negative number and zero otherwise.
uint64_t zigzag64(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
uint32_t zigzag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

// Accepts every write, so a walk over this sink can fail only with InvalidValue, never with
// BufferFull.
struct MeasureSink {
  uint64_t total = 0;
  bool byte(uint8_t) {
    total += 1;
    return true;
  }
  bool raw(const void*, size_t n) {
    total += n;
    return true;
  }
  bool varint(uint64_t v) {
    total += varint_length(v);
    return true;
  }
};

struct AreaSink {
  ValueArea& area;
  // Unsigned subtraction: a position beyond the end would wrap to a huge remainder, which is why
  // encode_result_value checks the position before walking.
  size_t left() const { return area.bytes.size() - area.position; }
  bool byte(uint8_t b) {
    if (left() < 1) return false;
    area.bytes[area.position++] = b;
    return true;
  }
  bool raw(const void* p, size_t n) {
    if (left() < n) return false;
    // An empty string or vector may hand over a null pointer, which memcpy must not be given even
    // for zero bytes.
    if (n != 0) std::memcpy(area.bytes.data() + area.position, p, n);
    area.position += n;
    return true;
  }
  bool varint(uint64_t v) {
    // Ten bytes hold any 64-bit value at seven bits each. Building the varint here first means it
    // reaches the area whole or not at all.
    uint8_t buf[10];
    size_t n = 0;
    while (v >= 0x80) {
      // The cast keeps the low eight bits and the set top bit marks that more follow: 300 becomes
      // 0xAC, then 0x02.
      buf[n++] = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    buf[n++] = static_cast<uint8_t>(v);
    return raw(buf, n);
  }
};

// A container being walked: its child values, and for a class instance the
// part that follows the class record's attributes.
struct Frame {
  const TeskObject* items = nullptr;
  const TeskPair* pairs = nullptr;
  size_t count = 0;  // child values: items, or twice the pairs
  size_t next = 0;
  const interp::TeskClassInstance* instance_tail = nullptr;

  const TeskObject& child(size_t i) const {
    // An empty vector may leave both pointers null; that is harmless because count is then 0 and
    // no child is asked for.
    if (items) return items[i];
    return i % 2 == 0 ? pairs[i / 2].key : pairs[i / 2].value;
  }
};

// Walks the value depth first with an explicit stack in place of recursion, so nesting does not
// consume the call stack. Frames point into the value, which must stay alive and unchanged during
// the walk.
template <class Sink>
class Walker {
 public:
  explicit Walker(Sink& sink) : s_(sink) {}

  Result<void, F> run(const TeskObject& root) {
    const TeskObject* node = &root;
    while (node) {
      F failure{};
      if (!node_head(*node, failure)) return err(failure);
      node = nullptr;
      while (!stack_.empty()) {
        Frame& f = stack_.back();
        if (f.next < f.count) {
          // The index advances before the child is visited, so the walk resumes at the next
          // sibling. The child's head may push and reallocate the stack, making f dangle; node
          // stays valid because it points into the value.
          node = &f.child(f.next++);
          break;
        }
        if (f.instance_tail) {
          const auto& inst = *f.instance_tail;
          if (!s_.raw(inst.instance_id.data(), inst.instance_id.size()) || !s_.varint(inst.attrs.size()))
            return err(F::BufferFull);
          // Reuses the same stack slot for the instance's own attributes. The new frame has no
          // instance_tail, so it is popped once exhausted instead of writing the tail again.
          f = pairs_frame(inst.attrs);
          continue;
        }
        stack_.pop_back();
      }
    }
    return {};
  }

 private:
  static Frame items_frame(const std::vector<TeskObject>& items) {
    Frame f;
    f.items = items.data();
    f.count = items.size();
    return f;
  }
  static Frame pairs_frame(const std::vector<TeskPair>& pairs) {
    Frame f;
    f.pairs = pairs.data();
    f.count = pairs.size() * 2;
    return f;
  }

  bool push(Frame f, F& failure) {
    // Only containers count towards the depth, empty ones included. A parent stays on the stack
    // while its last child is walked, so the stack size is the true nesting level.
    if (stack_.size() >= kMaxValueDepth) {
      failure = F::InvalidValue;
      return false;
    }
    stack_.push_back(f);
    return true;
  }

  bool text(std::string_view t) { return s_.varint(t.size()) && s_.raw(t.data(), t.size()); }
  bool opt_text(const std::optional<std::string>& t) {
    // The presence byte keeps an absent text (0) distinct from an empty one (1, then length 0).
    if (!t) return s_.byte(0);
    return s_.byte(1) && text(*t);
  }
  bool opt_i32(const std::optional<int32_t>& v) {
    if (!v) return s_.byte(0);
    return s_.byte(1) && s_.varint(zigzag32(*v));
  }
  bool class_record(const interp::TeskClassType& c) {
    // Ends with the attribute count only; the caller must push a frame for the attributes
    // themselves.
    return text(c.name) && s_.raw(c.id.data(), c.id.size()) && s_.byte(c.origin == interp::ClassOrigin::Host ? 1 : 0) &&
           s_.byte(c.is_dataclass ? 1 : 0) && s_.varint(c.attrs.size());
  }
  bool big_int(const interp::TeskBigInt& b) {
    // High zero limbs are dropped, so equal numbers encode alike however many limbs they carry.
    size_t limbs = b.magnitude.size();
    while (limbs > 0 && b.magnitude[limbs - 1] == 0) --limbs;
    if (b.sign == interp::BigIntSign::Zero || limbs == 0) return s_.byte(0x00) && s_.varint(0);
    uint8_t sign = b.sign == interp::BigIntSign::Negative ? 0xFF : 0x01;
    uint64_t top = b.magnitude[limbs - 1];
    // Digits are 32-bit halves, lowest first, without a zero top half. Limbs {5, 1} give 2 * 2 - 1
    // = 3 digits: 5, 0, 1.
    uint64_t digits = uint64_t(limbs) * 2 - ((top >> 32) == 0 ? 1 : 0);
    if (!s_.byte(sign) || !s_.varint(digits)) return false;
    for (uint64_t i = 0; i < digits; ++i) {
      uint64_t limb = b.magnitude[i / 2];
      if (!s_.varint(static_cast<uint32_t>(i % 2 == 0 ? limb : limb >> 32))) return false;
    }
    return true;
  }

  // Writes the node's tag and every field before its first child value, and
  // opens a frame for the children.
  bool node_head(const TeskObject& v, F& failure) {
    // Preset for every sink write below that returns false; push overwrites it when the depth
    // limit is the cause.
    failure = F::BufferFull;
    // The enumerator's number is itself the encoded tag, so renumbering TeskKind changes the
    // encoded bytes.
    if (!s_.byte(static_cast<uint8_t>(v.kind()))) return false;
    switch (v.kind()) {
      case TeskKind::Ellipsis:
      case TeskKind::NotImplemented:
      case TeskKind::None: return true;
      case TeskKind::Bool: return s_.byte(v.as_bool() ? 1 : 0);
      case TeskKind::Int: return s_.varint(zigzag64(v.as_int()));
      case TeskKind::BigInt: return big_int(v.as_big_int());
      case TeskKind::Float: {
        double d = v.as_float();
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        uint8_t le[8];
        // Shifting fixes the order as lowest byte first on any host, and copying the bits
        // preserves negative zero and NaN payloads.
        for (int i = 0; i < 8; ++i) le[i] = static_cast<uint8_t>(bits >> (8 * i));
        return s_.raw(le, 8);
      }
      case TeskKind::String:
      case TeskKind::Bytes:
      case TeskKind::Path:
      case TeskKind::Repr: return text(v.text());
      case TeskKind::List:
      case TeskKind::Tuple:
      case TeskKind::Set:
      case TeskKind::FrozenSet: return s_.varint(v.items().size()) && push(items_frame(v.items()), failure);
      case TeskKind::NamedTuple: {
        const auto& t = v.as_named_tuple();
        if (!text(t.type_name) || !s_.varint(t.field_names.size())) return false;
        for (const auto& name : t.field_names)
          if (!text(name)) return false;
        // The value count is written separately from the field name count, so nothing here relies
        // on the two being equal.
        return s_.varint(t.values.size()) && push(items_frame(t.values), failure);
      }
      // The count written is in pairs, while the frame counts keys and values: two pairs write 2
      // and walk four children.
      case TeskKind::Dict: return s_.varint(v.pairs().size()) && push(pairs_frame(v.pairs()), failure);
      case TeskKind::Date: {
        const auto& d = v.as_date();
        return s_.varint(zigzag32(d.year)) && s_.byte(d.month) && s_.byte(d.day);
      }
      case TeskKind::DateTime: {
        const auto& d = v.as_date_time();
        return s_.varint(zigzag32(d.year)) && s_.byte(d.month) && s_.byte(d.day) && s_.byte(d.hour) &&
               s_.byte(d.minute) && s_.byte(d.second) && s_.varint(d.microsecond) && opt_i32(d.offset_seconds) &&
               opt_text(d.timezone_name);
      }
      case TeskKind::Time: {
        const auto& t = v.as_time();
        return s_.byte(t.hour) && s_.byte(t.minute) && s_.byte(t.second) && s_.varint(t.microsecond) &&
               opt_i32(t.offset_seconds) && opt_text(t.timezone_name) && s_.byte(t.fold);
      }
      case TeskKind::TimeDelta: {
        // Seconds and microseconds travel as the signed 32-bit fields of the
        // format; the exchange value keeps them unsigned, so the bit pattern
        // is what is carried.
        const auto& t = v.as_time_delta();
        return s_.varint(zigzag32(t.days)) && s_.varint(zigzag32(static_cast<int32_t>(t.seconds))) &&
               s_.varint(zigzag32(static_cast<int32_t>(t.microseconds)));
      }
      case TeskKind::TimeZone: {
        const auto& z = v.as_time_zone();
        return s_.varint(zigzag32(z.offset_seconds)) && opt_text(z.name);
      }
      case TeskKind::Exception: {
        const auto& e = v.as_exception();
        return s_.varint(static_cast<uint8_t>(e.exc_type)) && opt_text(e.message);
      }
      case TeskKind::Type: {
        const auto& t = v.as_type();
        if (!s_.varint(t.code())) return false;
        // Only exception and class codes carry further data; any other code is complete by itself.
        if (t.code() == interp::kTeskTypeException) return s_.varint(static_cast<uint8_t>(t.exc()));
        if (t.code() != interp::kTeskTypeClass) return true;
        const auto& c = t.class_type();
        return class_record(c) && push(pairs_frame(c.attrs), failure);
      }
      case TeskKind::BuiltinFunction: return s_.varint(static_cast<uint8_t>(v.as_builtin_function()));
      case TeskKind::FileHandle: {
        const auto& h = v.as_file_handle();
        return text(h.path) && s_.varint(static_cast<uint8_t>(h.mode.access)) && s_.byte(h.mode.binary ? 1 : 0) &&
               s_.varint(h.position);
      }
      case TeskKind::ClassInstance: {
        const auto& inst = v.as_class_instance();
        if (!class_record(inst.type)) return false;
        Frame f = pairs_frame(inst.type.attrs);
        // Makes run write the instance id and the instance's own attributes after the class
        // attributes are finished.
        f.instance_tail = &inst;
        return push(f, failure);
      }
      case TeskKind::Function: {
        const auto& fn = v.as_function();
        return text(fn.name) && opt_text(fn.docstring);
      }
      case TeskKind::Cycle: {
        const auto& c = v.as_cycle();
        return s_.varint(c.id) && text(c.placeholder);
      }
    }
    // Reached only for a kind that matches no case; its tag has already gone to the sink.
    failure = F::InvalidValue;
    return false;
  }

  Sink& s_;
  std::vector<Frame> stack_;
};

}  // namespace

Result<uint64_t, ValueCodecFailure> measure_result_value(const TeskObject& value) {
  MeasureSink sink;
  Walker<MeasureSink> walker(sink);
  auto r = walker.run(value);
  JEQ_TRY(r);
  return sink.total;
}

// Writes from area.position onwards and advances it. On failure the bytes already written stay and
// the position is not rolled back, so a caller that wants to reuse the area must restore it.
Result<void, ValueCodecFailure> encode_result_value(const TeskObject& value, ValueArea& area) {
  if (area.position > area.bytes.size()) return err(F::BufferFull);
  AreaSink sink{area};
  Walker<AreaSink> walker(sink);
  return walker.run(value);
}

ArtifactError artifact_value_error(std::string_view operation, ValueCodecFailure f) {
  return ArtifactError::value_codec(operation, value_codec_failure_text(f));
}

}  // namespace jeq::store
