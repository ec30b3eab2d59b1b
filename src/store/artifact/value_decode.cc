// Decoding a stored result value. Input is untrusted: every count is weighed
// against the bytes present before storage is reserved, and nested
// containers live on an explicit stack capped at kMaxValueDepth.
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/artifact/value_codec.h"

namespace jeq::store {

using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;

namespace {

using F = ValueCodecFailure;

// Storage reserved ahead for one container, in bytes of the decoder's own
// items; beyond it, storage grows as items really arrive.
constexpr size_t kReserveBytes = size_t(1) << 20;

// A cursor whose readers return false and set the failure code, which lets callers chain them with
// || and stop at the first failure. An output is meaningful only after true. The position never
// passes the end, so left() cannot wrap.
class Input {
 public:
  explicit Input(ByteView b) : b_(b) {}
  size_t left() const { return b_.size() - pos_; }

  bool byte(uint8_t& out, F& f) {
    if (left() < 1) return fail(f, F::EndOfBuffer);
    out = b_[pos_++];
    return true;
  }
  bool raw(void* out, size_t n, F& f) {
    if (left() < n) return fail(f, F::EndOfBuffer);
    // An empty view may have a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (n != 0) std::memcpy(out, b_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  // Each byte carries seven bits, lowest first: AC 02 gives 44 + (2 << 7) = 300. Longer spellings
  // are accepted too, so 80 00 reads as 0.
  bool u64(uint64_t& out, F& f) {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      uint8_t b;
      if (!byte(b, f)) return false;
      // Nine bytes supply 63 bits, leaving one for the tenth. The test also refuses a continuation
      // bit there, so the loop ends by a break or a failure.
      if (i == 9 && b > 1) return fail(f, F::VarintOverflow);
      v |= uint64_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    out = v;
    return true;
  }
  bool u32(uint32_t& out, F& f) {
    uint32_t v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b;
      if (!byte(b, f)) return false;
      // Four bytes supply 28 bits, so the fifth may add four more and must not ask for a sixth.
      if (i == 4 && b > 0x0F) return fail(f, F::VarintOverflow);
      v |= uint32_t(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) break;
    }
    out = v;
    return true;
  }
  bool i32(int32_t& out, F& f) {
    uint32_t z;
    if (!u32(z, f)) return false;
    // Undoes zigzag, where the lowest bit is the sign: 4 becomes 2, and 3 becomes 1 with all bits
    // flipped, which is -2. The arithmetic stays unsigned until the final cast.
    out = static_cast<int32_t>((z >> 1) ^ (0u - (z & 1)));
    return true;
  }
  bool i64(int64_t& out, F& f) {
    uint64_t z;
    if (!u64(z, f)) return false;
    out = static_cast<int64_t>((z >> 1) ^ (uint64_t(0) - (z & 1)));
    return true;
  }
  bool flag(bool& out, F& f) {
    uint8_t b;
    if (!byte(b, f)) return false;
    if (b > 1) return fail(f, F::InvalidBool);
    out = b == 1;
    return true;
  }
  // Accepts the same bytes as flag but reports a bad one as InvalidOption, so that the error text
  // tells a broken optional from a broken bool.
  bool present(bool& out, F& f) {
    uint8_t b;
    if (!byte(b, f)) return false;
    if (b > 1) return fail(f, F::InvalidOption);
    out = b == 1;
    return true;
  }
  // Bounds an index before the caller casts it to an enum; count itself is already out of range.
  bool member(uint32_t count, uint32_t& out, F& f) {
    if (!u32(out, f)) return false;
    if (out >= count) return fail(f, F::InvalidValue);
    return true;
  }
  // A byte string; with `utf8` it must also be valid UTF-8.
  bool text(std::string& out, F& f, bool utf8 = true) {
    uint64_t n;
    if (!u64(n, f)) return false;
    // Compared while still 64 bits wide and before anything is copied, so an absurd length costs
    // no storage.
    if (n > left()) return fail(f, F::EndOfBuffer);
    ByteView bytes = b_.subspan(pos_, static_cast<size_t>(n));
    if (utf8 && !valid_utf8(bytes)) return fail(f, F::InvalidUtf8);
    out.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    pos_ += bytes.size();
    return true;
  }
  bool opt_text(std::optional<std::string>& out, F& f) {
    bool has;
    if (!present(has, f)) return false;
    if (!has) return true;
    // The optional is filled before its text is read, so after a failure it may hold an empty
    // string; callers drop the whole value in that case.
    return text(out.emplace(), f);
  }
  bool opt_i32(std::optional<int32_t>& out, F& f) {
    bool has;
    if (!present(has, f)) return false;
    if (!has) return true;
    return i32(out.emplace(), f);
  }
  // Reserves for `count` items only when they could be present, and never
  // more than kReserveBytes worth up front.
  template <class V>
  void reserve_for(V& v, uint64_t count) {
    // Every item takes at least one byte, so a count above the bytes left cannot be met. Nothing
    // is reserved then, and the failure comes from the reads that follow. Otherwise the cap
    // applies: items of 64 bytes get room for at most 16384 at first.
    if (count > left()) return;
    uint64_t cap = kReserveBytes / sizeof(typename V::value_type);
    v.reserve(static_cast<size_t>(count < cap ? count : cap));
  }

 private:
  static bool fail(F& f, F code) {
    f = code;
    return false;
  }
  ByteView b_;
  size_t pos_ = 0;
};

// A container whose children are still arriving.
struct Frame {
  TeskKind kind = TeskKind::List;
  // Chooses where add puts a child: into items, or alternately into key and pairs.
  bool pairs_mode = false;
  bool have_key = false;
  uint8_t stage = 0;       // a class instance: 0 class attributes, 1 own attributes
  // Counts what has yet to arrive, and for pairs it falls only when the value comes, not the key.
  uint64_t remaining = 0;  // items, or pairs
  std::vector<TeskObject> items;
  std::vector<TeskPair> pairs;
  TeskObject key;
  interp::TeskNamedTuple named;
  std::unique_ptr<interp::TeskClassType> cls;
  interp::BoundaryId instance_id{};

  // A frame with a zero count is complete as soon as it is pushed, before any child is read.
  bool complete() const { return remaining == 0 && !have_key; }
  // Must not be called on a complete frame, as remaining would wrap below zero; run tests for that
  // before it reads another node. In a dict of one pair the first call stores the key, and the
  // second builds the pair and brings remaining to 0.
  void add(TeskObject v) {
    if (!pairs_mode) {
      items.push_back(std::move(v));
      --remaining;
    } else if (!have_key) {
      key = std::move(v);
      have_key = true;
    } else {
      pairs.push_back(TeskPair{std::move(key), std::move(v)});
      key = TeskObject();
      have_key = false;
      --remaining;
    }
  }
};

// Rebuilds a value without recursion. node reads either a finished value or the head of a
// container, which push opens on the stack; run hands finished values to the innermost open frame,
// and finish turns a full frame into a value of its own.
class Decoder {
 public:
  explicit Decoder(ByteView b) : in_(b) {}

  // For a list holding an empty list and 5, the outer frame opens with 2 remaining. The inner
  // frame opens with 0, so it is finished and added at once; then 5 arrives, the outer frame is
  // full and becomes the result.
  Result<TeskObject, F> run() {
    F f{};
    for (;;) {
      std::optional<TeskObject> done;
      if (!node(done, f)) return err(f);
      for (;;) {
        // No value at this point means that node has just pushed a frame or that a value was just
        // added to one, so the stack cannot be empty.
        if (!done) {
          Frame& top = stack_.back();
          if (!top.complete()) break;
          // An instance has two attribute lists in one frame. When the first is full the frame is
          // refilled, not closed, and tested again, because the second list may be empty.
          if (top.kind == TeskKind::ClassInstance && top.stage == 0) {
            if (!instance_tail(top, f)) return err(f);
            continue;
          }
          // finish moves the contents out of the frame, so it has to run before the pop, which
          // also ends the life of top.
          done.emplace(finish(top));
          stack_.pop_back();
        }
        if (stack_.empty()) return std::move(*done);
        stack_.back().add(std::move(*done));
        done.reset();
      }
    }
  }

 private:
  bool push(Frame&& frame, F& f) {
    // Depth is the number of containers open at once: 1024 may be nested and the next is refused.
    // Siblings do not add up, since a finished frame is popped.
    if (stack_.size() >= kMaxValueDepth) {
      f = F::InvalidValue;
      return false;
    }
    stack_.push_back(std::move(frame));
    return true;
  }
  bool push_items(TeskKind kind, F& f) {
    Frame frame;
    frame.kind = kind;
    if (!in_.u64(frame.remaining, f)) return false;
    in_.reserve_for(frame.items, frame.remaining);
    return push(std::move(frame), f);
  }
  bool read_pairs_count(Frame& frame, F& f) {
    frame.pairs_mode = true;
    if (!in_.u64(frame.remaining, f)) return false;
    // An instance comes through here twice, the second time with a vector that was moved from;
    // clearing gives it a known empty state.
    frame.pairs.clear();
    in_.reserve_for(frame.pairs, frame.remaining);
    return true;
  }
  // Reads the fixed part of a class, shared by class values and instances. The attributes are not
  // included and follow as a counted list of pairs.
  bool class_record(interp::TeskClassType& c, F& f) {
    bool host;
    if (!in_.text(c.name, f) || !in_.raw(c.id.data(), c.id.size(), f) || !in_.flag(host, f) ||
        !in_.flag(c.is_dataclass, f))
      return false;
    c.origin = host ? interp::ClassOrigin::Host : interp::ClassOrigin::Sandbox;
    return true;
  }
  bool instance_tail(Frame& top, F& f) {
    // The class attributes must be moved out before read_pairs_count clears and reuses the same
    // vector. The instance id is stored between the two lists.
    top.cls->attrs = std::move(top.pairs);
    top.stage = 1;
    if (!in_.raw(top.instance_id.data(), top.instance_id.size(), f)) return false;
    return read_pairs_count(top, f);
  }
  bool big_int(std::optional<TeskObject>& out, F& f) {
    uint8_t sign_byte;
    if (!in_.byte(sign_byte, f)) return false;
    interp::TeskBigInt b;
    if (sign_byte == 0xFF) {
      b.sign = interp::BigIntSign::Negative;
    } else if (sign_byte == 0x01) {
      b.sign = interp::BigIntSign::Positive;
    } else if (sign_byte != 0x00) {
      f = F::InvalidValue;
      return false;
    }
    uint64_t digits;
    if (!in_.u64(digits, f)) return false;
    // The same weighing as reserve_for, done by hand because two stored digits share one 64-bit
    // limb. Halving and adding the remainder rounds up without the overflow that digits + 1 could
    // have.
    if (digits <= in_.left()) {
      uint64_t limbs = digits / 2 + digits % 2;
      uint64_t cap = kReserveBytes / sizeof(uint64_t);
      b.magnitude.reserve(static_cast<size_t>(limbs < cap ? limbs : cap));
    }
    for (uint64_t i = 0; i < digits; ++i) {
      uint32_t d;
      if (!in_.u32(d, f)) return false;
      // Digits are 32 bits wide, lowest first, and an odd-numbered one fills the upper half of the
      // limb before it. Digits 5, 1, 7 become the limbs 0x100000005 and 7.
      if (i % 2 == 0) b.magnitude.push_back(d);
      else b.magnitude.back() |= uint64_t(d) << 32;
    }
    while (!b.magnitude.empty() && b.magnitude.back() == 0) b.magnitude.pop_back();
    // Zero gets a single form: a zero sign discards any digits, and a magnitude with nothing left
    // after trimming resets the sign.
    if (b.sign == interp::BigIntSign::Zero || b.magnitude.empty()) {
      b.sign = interp::BigIntSign::Zero;
      b.magnitude.clear();
    }
    out.emplace(TeskObject::big_int(std::move(b)));
    return true;
  }

  // Reads one node: a complete value into `out`, or the head of a container
  // pushed onto the stack.
  bool node(std::optional<TeskObject>& out, F& f) {
    uint32_t tag;
    // The tag is a varint checked against the number of kinds, which keeps the cast below within
    // the enum's range.
    if (!in_.member(interp::kTeskKindCount, tag, f)) return false;
    switch (static_cast<TeskKind>(tag)) {
      case TeskKind::Ellipsis: out.emplace(TeskObject::ellipsis()); return true;
      case TeskKind::NotImplemented: out.emplace(TeskObject::not_implemented()); return true;
      case TeskKind::None: out.emplace(TeskObject::none()); return true;
      case TeskKind::Bool: {
        bool b;
        if (!in_.flag(b, f)) return false;
        out.emplace(TeskObject::boolean(b));
        return true;
      }
      case TeskKind::Int: {
        int64_t i;
        if (!in_.i64(i, f)) return false;
        out.emplace(TeskObject::integer(i));
        return true;
      }
      case TeskKind::BigInt: return big_int(out, f);
      case TeskKind::Float: {
        uint8_t le[8];
        if (!in_.raw(le, 8, f)) return false;
        uint64_t bits = 0;
        // The eight bytes are little-endian on any host, and memcpy carries the bits over without
        // a numeric conversion, so negative zero keeps its sign.
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | le[i];
        double d;
        std::memcpy(&d, &bits, sizeof d);
        out.emplace(TeskObject::floating(d));
        return true;
      }
      case TeskKind::String:
      case TeskKind::Bytes:
      case TeskKind::Path:
      case TeskKind::Repr: {
        TeskKind k = static_cast<TeskKind>(tag);
        std::string s;
        // Of these four kinds only Bytes may hold arbitrary data; the other three must be valid
        // UTF-8.
        if (!in_.text(s, f, k != TeskKind::Bytes)) return false;
        out.emplace(k == TeskKind::String  ? TeskObject::string(std::move(s))
                    : k == TeskKind::Bytes ? TeskObject::bytes(std::move(s))
                    : k == TeskKind::Path  ? TeskObject::path(std::move(s))
                                           : TeskObject::repr(std::move(s)));
        return true;
      }
      case TeskKind::List:
      case TeskKind::Tuple:
      case TeskKind::Set:
      case TeskKind::FrozenSet: return push_items(static_cast<TeskKind>(tag), f);
      case TeskKind::NamedTuple: {
        Frame frame;
        frame.kind = TeskKind::NamedTuple;
        uint64_t names;
        // Names and values have separate counts. The names are plain strings and are read here in
        // full, while the values are nodes and arrive later through the frame.
        if (!in_.text(frame.named.type_name, f) || !in_.u64(names, f)) return false;
        in_.reserve_for(frame.named.field_names, names);
        for (uint64_t i = 0; i < names; ++i)
          if (!in_.text(frame.named.field_names.emplace_back(), f)) return false;
        if (!in_.u64(frame.remaining, f)) return false;
        in_.reserve_for(frame.items, frame.remaining);
        return push(std::move(frame), f);
      }
      case TeskKind::Dict: {
        Frame frame;
        frame.kind = TeskKind::Dict;
        // The count has to be read before the frame is moved onto the stack, and && keeps a failed
        // read from pushing anything.
        return read_pairs_count(frame, f) && push(std::move(frame), f);
      }
      case TeskKind::Date: {
        interp::TeskDate d;
        if (!in_.i32(d.year, f) || !in_.byte(d.month, f) || !in_.byte(d.day, f)) return false;
        out.emplace(TeskObject::date(d));
        return true;
      }
      case TeskKind::DateTime: {
        interp::TeskDateTime d;
        // The chain follows the stored order of the fields, so reordering it would misread
        // existing data.
        if (!in_.i32(d.year, f) || !in_.byte(d.month, f) || !in_.byte(d.day, f) || !in_.byte(d.hour, f) ||
            !in_.byte(d.minute, f) || !in_.byte(d.second, f) || !in_.u32(d.microsecond, f) ||
            !in_.opt_i32(d.offset_seconds, f) || !in_.opt_text(d.timezone_name, f))
          return false;
        out.emplace(TeskObject::date_time(std::move(d)));
        return true;
      }
      case TeskKind::Time: {
        interp::TeskTime t;
        // Unlike a date-time, a time ends with a fold byte after its optional zone name.
        if (!in_.byte(t.hour, f) || !in_.byte(t.minute, f) || !in_.byte(t.second, f) || !in_.u32(t.microsecond, f) ||
            !in_.opt_i32(t.offset_seconds, f) || !in_.opt_text(t.timezone_name, f) || !in_.byte(t.fold, f))
          return false;
        out.emplace(TeskObject::time(std::move(t)));
        return true;
      }
      case TeskKind::TimeDelta: {
        interp::TeskTimeDelta t;
        // These two are stored in zigzag form like the days, though their fields are unsigned.
        // Reading them with u32 would double them, as 5 is stored as 10.
        int32_t seconds, micros;
        if (!in_.i32(t.days, f) || !in_.i32(seconds, f) || !in_.i32(micros, f)) return false;
        t.seconds = static_cast<uint32_t>(seconds);
        t.microseconds = static_cast<uint32_t>(micros);
        out.emplace(TeskObject::time_delta(t));
        return true;
      }
      case TeskKind::TimeZone: {
        interp::TeskTimeZone z;
        if (!in_.i32(z.offset_seconds, f) || !in_.opt_text(z.name, f)) return false;
        out.emplace(TeskObject::time_zone(std::move(z)));
        return true;
      }
      case TeskKind::Exception: {
        interp::TeskExceptionValue e;
        uint32_t kind;
        if (!in_.member(interp::kExcTypeCount, kind, f) || !in_.opt_text(e.message, f)) return false;
        e.exc_type = static_cast<interp::ExcType>(kind);
        out.emplace(TeskObject::exception(std::move(e)));
        return true;
      }
      case TeskKind::Type: {
        uint32_t code;
        if (!in_.member(interp::kTeskTypeCount, code, f)) return false;
        // A type takes one of three forms: an exception type adds a second index, a class adds its
        // record and attributes and so needs a frame, and any other code is complete by itself.
        if (code == interp::kTeskTypeException) {
          uint32_t kind;
          if (!in_.member(interp::kExcTypeCount, kind, f)) return false;
          out.emplace(TeskObject::type(interp::TeskType::exception(static_cast<interp::ExcType>(kind))));
          return true;
        }
        if (code != interp::kTeskTypeClass) {
          out.emplace(TeskObject::type(interp::TeskType::bare(static_cast<uint8_t>(code))));
          return true;
        }
        Frame frame;
        frame.kind = TeskKind::Type;
        frame.cls = std::make_unique<interp::TeskClassType>();
        return class_record(*frame.cls, f) && read_pairs_count(frame, f) && push(std::move(frame), f);
      }
      case TeskKind::BuiltinFunction: {
        uint32_t fn;
        if (!in_.member(interp::kBuiltinFunctionCount, fn, f)) return false;
        out.emplace(TeskObject::builtin_function(static_cast<interp::BuiltinFunctionKind>(fn)));
        return true;
      }
      case TeskKind::FileHandle: {
        interp::TeskFileHandle h;
        uint32_t mode;
        // Only access indexes 0 to 5 reach the cast below.
        if (!in_.text(h.path, f) || !in_.member(6, mode, f) || !in_.flag(h.mode.binary, f) || !in_.u64(h.position, f))
          return false;
        h.mode.access = static_cast<interp::FileAccess>(mode);
        out.emplace(TeskObject::file_handle(std::move(h)));
        return true;
      }
      case TeskKind::ClassInstance: {
        Frame frame;
        frame.kind = TeskKind::ClassInstance;
        frame.cls = std::make_unique<interp::TeskClassType>();
        // The pairs announced here are the attributes of the class; those of the instance are read
        // by instance_tail once these are complete.
        return class_record(*frame.cls, f) && read_pairs_count(frame, f) && push(std::move(frame), f);
      }
      case TeskKind::Function: {
        interp::TeskFunction fn;
        if (!in_.text(fn.name, f) || !in_.opt_text(fn.docstring, f)) return false;
        out.emplace(TeskObject::function(std::move(fn)));
        return true;
      }
      case TeskKind::Cycle: {
        interp::TeskCycle c;
        // A cycle is a leaf made of an id and a placeholder text, so decoding it opens no frame.
        if (!in_.u64(c.id, f) || !in_.text(c.placeholder, f)) return false;
        out.emplace(TeskObject::cycle(std::move(c)));
        return true;
      }
    }
    // Catches a tag that is within range but has no case above.
    f = F::InvalidValue;
    return false;
  }

  // Empties the frame by moving, so it can be called once per frame. List has no case of its own
  // and takes the default branch.
  TeskObject finish(Frame& top) {
    switch (top.kind) {
      case TeskKind::Tuple: return TeskObject::tuple(std::move(top.items));
      case TeskKind::Set: return TeskObject::set(std::move(top.items));
      case TeskKind::FrozenSet: return TeskObject::frozen_set(std::move(top.items));
      case TeskKind::NamedTuple:
        top.named.values = std::move(top.items);
        return TeskObject::named_tuple(std::move(top.named));
      case TeskKind::Dict: return TeskObject::dict(std::move(top.pairs));
      case TeskKind::Type:
        top.cls->attrs = std::move(top.pairs);
        return TeskObject::type(interp::TeskType::class_type(std::move(*top.cls)));
      case TeskKind::ClassInstance: {
        interp::TeskClassInstance inst;
        // The class already received its attributes in instance_tail, so pairs now holds those of
        // the instance. In the Type case above, pairs still holds the class's own.
        inst.type = std::move(*top.cls);
        inst.attrs = std::move(top.pairs);
        inst.instance_id = top.instance_id;
        return TeskObject::class_instance(std::move(inst));
      }
      default: return TeskObject::list(std::move(top.items));
    }
  }

  Input in_;
  // The innermost open container is last. A push may relocate the frames, so no reference to one
  // may be kept across it.
  std::vector<Frame> stack_;
};

}  // namespace

// Each call gets a new decoder, so no state passes from one value to the next.
Result<TeskObject, ValueCodecFailure> decode_result_value(ByteView range) { return Decoder(range).run(); }

}  // namespace jeq::store
