// Writing exchange values. A leaf (every kind without nested values) is
// measured and written from one layout function over a sink; containers
// are walked with a work list, the measuring walk noting the length of each
// nested message in the order the writing walk opens them.
#include <array>
#include <bit>
#include <type_traits>

#include "engine/proto/message_frame.h"
#include "engine/proto/value_codec.h"
#include "engine/proto/value_fields.h"

namespace jeq::engine {

using interp::TeskClassInstance;
using interp::TeskClassType;
using interp::TeskKind;
using interp::TeskObject;
using interp::TeskPair;

namespace {

// Indexed by the numeric value of TeskKind, so the entries must follow the order of that enum and
// not the order of field numbers: kind 1 has field 3, kind 2 has field 2. If the enum grows
// without a new entry here, the tail is filled with 0, a field number that WireReader::key
// rejects.
constexpr std::array<uint8_t, interp::kTeskKindCount> kKindFields = {
    1, 3, 2, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 19, 18, 20, 21, 22, 23, 26, 27, 28, 24, 25, 29, 30,
};

uint32_t kind_field(const TeskObject& v) { return kKindFields[static_cast<size_t>(v.kind())]; }

// Both walks, the measuring entry points and cut_to_wire_depth split values by this test, so they
// must all go through it. An empty list or dict still counts as a container and gets a length
// slot.
bool is_container(const TeskObject& v) {
  switch (v.kind()) {
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    case TeskKind::FrozenSet:
    case TeskKind::NamedTuple:
    case TeskKind::Dict:
    case TeskKind::ClassInstance: return true;
    // Builtin and exception types have no class pointer. They and classes without attributes are
    // written as leaves by type_head_fields.
    case TeskKind::Type: {
      const TeskClassType* cls = v.as_type().class_ptr();
      return cls != nullptr && !cls->attrs.empty();
    }
    default: return false;
  }
}

// The magnitude holds 64-bit limbs, least significant first. Zero limbs at the top are dropped
// before counting, which also keeps __builtin_clzll from being called on 0, where its result is
// undefined.
template <class S>
void big_int_fields(const interp::TeskBigInt& b, S& s) {
  s.boolean(1, b.sign == interp::BigIntSign::Negative);
  // Most significant byte first, as many as the value needs; zero is one 00.
  size_t n = b.magnitude.size();
  while (n > 0 && b.magnitude[n - 1] == 0) --n;
  size_t bytes = 1;
  // Full lower limbs give 8 bytes each, and the top limb its bit length rounded up to bytes. A
  // single limb 0x1FF has 55 leading zeros, so (71 - 55) / 8 = 2 bytes.
  if (n > 0) bytes = (n - 1) * 8 + (71 - static_cast<size_t>(__builtin_clzll(b.magnitude[n - 1]))) / 8;
  if constexpr (std::is_same_v<S, SizeSink>) {
    s.opt_len(2, bytes);
  } else {
    WireWriter& w = s.writer();
    w.delimited_header(2, bytes);
    // Byte i lies in limb i / 8, shifted by 8 * (i % 8) bits. With 10 bytes the loop starts at i =
    // 9, the second byte of limb 1, and ends at the lowest byte of limb 0.
    for (size_t i = bytes; i-- > 0;) {
      w.byte(n == 0 ? 0 : static_cast<uint8_t>(b.magnitude[i / 8] >> (8 * (i % 8))));
    }
  }
}

// The nested lambdas take their sink as auto&, so the same field list serves for counting and for
// writing. A field added here therefore changes the measured length and the written bytes
// together.
template <class S>
void leaf_member(const TeskObject& v, S& s) {
  const uint32_t f = kind_field(v);
  switch (v.kind()) {
    case TeskKind::Ellipsis:
    case TeskKind::None:
    case TeskKind::NotImplemented: s.message(f, [](auto&) {}); return;
    case TeskKind::Bool: s.opt_u64(f, v.as_bool() ? 1 : 0); return;
    case TeskKind::Int: s.opt_u64(f, zigzag(v.as_int())); return;
    case TeskKind::BigInt: s.message(f, [&](auto& m) { big_int_fields(v.as_big_int(), m); }); return;
    // The bit pattern goes out unchanged, so -0.0 and NaN payloads are kept.
    case TeskKind::Float: s.fixed64(f, std::bit_cast<uint64_t>(v.as_float())); return;
    case TeskKind::String:
    case TeskKind::Bytes:
    case TeskKind::Path:
    case TeskKind::Repr: s.opt_str(f, v.text()); return;
    case TeskKind::BuiltinFunction: s.opt_str(f, interp::builtin_function_name(v.as_builtin_function())); return;
    case TeskKind::Date: s.message(f, [&](auto& m) { date_fields(v.as_date(), m); }); return;
    case TeskKind::Time: s.message(f, [&](auto& m) { time_fields(v.as_time(), m); }); return;
    case TeskKind::DateTime: s.message(f, [&](auto& m) { date_time_fields(v.as_date_time(), m); }); return;
    case TeskKind::TimeDelta: s.message(f, [&](auto& m) { time_delta_fields(v.as_time_delta(), m); }); return;
    case TeskKind::TimeZone:
      s.message(f, [&](auto& m) { time_zone_fields(v.as_time_zone().offset_seconds, v.as_time_zone().name, m); });
      return;
    case TeskKind::Exception:
      s.message(f, [&](auto& m) {
        m.str(1, interp::exc_type_name(v.as_exception().exc_type));
        if (const auto& arg = v.as_exception().message) m.opt_str(2, *arg);
      });
      return;
    case TeskKind::Type: s.message(f, [&](auto& m) { type_head_fields(v.as_type(), m); }); return;
    case TeskKind::Function:
      s.message(f, [&](auto& m) {
        m.str(1, v.as_function().name);
        if (const auto& doc = v.as_function().docstring) m.opt_str(2, *doc);
      });
      return;
    case TeskKind::FileHandle:
      s.message(f, [&](auto& m) {
        const auto& h = v.as_file_handle();
        m.str(1, h.path);
        m.opt_str(2, file_mode_text(h.mode));
        m.u64(3, h.position);
      });
      return;
    case TeskKind::Cycle:
      s.message(f, [&](auto& m) {
        m.u64(1, v.as_cycle().id);
        m.str(2, v.as_cycle().placeholder);
      });
      return;
    default: fatal("exchange value: a container kind is no leaf");
  }
}

// Ints and strs, the bulk of large values, take a short way.
uint64_t leaf_len(const TeskObject& v) {
  switch (v.kind()) {
    // The 1 is the key of field 5, which fits one byte. Int 64 becomes zigzag 128, a two-byte
    // varint, so the leaf takes 3 bytes; Int 0 is still written and takes 2. The literal fields 5
    // and 8 here and in write_leaf must match the table kKindFields.
    case TeskKind::Int: return 1 + varint_len(zigzag(v.as_int()));
    case TeskKind::String: return delimited_field_len(8, v.text().size());
    default: {
      SizeSink s;
      leaf_member(v, s);
      return s.size();
    }
  }
}

// Must write exactly leaf_len(v) bytes, because callers put that length in the header first. A
// change to a short way here needs the same change in leaf_len.
void write_leaf(const TeskObject& v, WireWriter& w) {
  switch (v.kind()) {
    case TeskKind::Int: w.varint_field(5, zigzag(v.as_int())); return;
    case TeskKind::String: w.bytes_field(8, v.text()); return;
    default: {
      WriteSink s(w);
      leaf_member(v, s);
    }
  }
}

using Job = ValueSizes::Job;
using Op = Job::Op;

// Measuring: open notes a slot for the length, close fills it and adds the
// whole field to the enclosing message.
struct SizeWalk {
  ValueSizes& sizes;
  // Bytes counted so far in the innermost open message; the counts of the enclosing ones wait in
  // opens().
  uint64_t n = 0;

  void open(uint32_t f) {
    // The slot is reserved before the contents are measured, so slots lie in opening order, the
    // order in which WriteWalk::open takes them. The key length is kept here because close is not
    // told the field number.
    sizes.opens().push_back({sizes.reserve(), n, key_len(f)});
    n = 0;
  }
  void close() {
    const ValueSizes::Open o = sizes.opens().back();
    sizes.opens().pop_back();
    sizes.set(o.slot, n);
    // Adds key, length prefix and body to the outer count: a body of 200 bytes under a one-byte
    // key adds 1 + 2 + 200 = 203. The sums saturate, so a huge total sticks at 2^64 - 1 and never
    // wraps to a small one.
    n = sat_add(o.outer, sat_add(o.key + varint_len(n), n));
  }
  void leaf_field(uint32_t f, const TeskObject& v) { n = sat_add(n, delimited_field_len(f, leaf_len(v))); }
  template <class Fill>
  void fields(Fill&& fill) {
    SizeSink s;
    fill(s);
    n = sat_add(n, s.size());
  }
};

// Mirrors SizeWalk call for call. Each open takes the next noted length, so the value must not
// change between the two walks. Nothing is left to do on close, as the length already stands
// before the body. Leaves have no slot and are measured again when written.
struct WriteWalk {
  ValueSizes& sizes;
  WireWriter& w;

  void open(uint32_t f) { w.delimited_header(f, sizes.take()); }
  void close() {}
  void leaf_field(uint32_t f, const TeskObject& v) {
    w.delimited_header(f, leaf_len(v));
    write_leaf(v, w);
  }
  template <class Fill>
  void fields(Fill&& fill) {
    WriteSink s(w);
    fill(s);
  }
};

// An empty list queues nothing, which the Pairs step relies on: it reads its first pair without
// checking.
void push_pairs(const std::vector<TeskPair>& pairs, std::vector<Job>& jobs) {
  if (!pairs.empty()) jobs.push_back({Op::Pairs, 1, pairs.data(), pairs.data() + pairs.size()});
}

// Opens the kind member of a container and queues its contents.
template <class Walk>
void start_container(const TeskObject& v, Walk& walk, std::vector<Job>& jobs) {
  walk.open(kind_field(v));
  // The job list is a stack, so Close goes in before the contents and comes out after them. Jobs
  // hold bare pointers into the value, which must stay in place until the walk ends.
  jobs.push_back({Op::Close, 0, nullptr, nullptr});
  switch (v.kind()) {
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    case TeskKind::FrozenSet: {
      const auto& items = v.items();
      if (!items.empty()) jobs.push_back({Op::Elements, 1, items.data(), items.data() + items.size()});
      return;
    }
    case TeskKind::NamedTuple: {
      const auto& t = v.as_named_tuple();
      // Written at once, ahead of the queued values, so fields 1 and 2 come before field 3.
      walk.fields([&](auto& s) {
        s.str(1, t.type_name);
        for (const auto& name : t.field_names) s.opt_str(2, name);
      });
      if (!t.values.empty()) jobs.push_back({Op::Elements, 3, t.values.data(), t.values.data() + t.values.size()});
      return;
    }
    case TeskKind::Dict: push_pairs(v.pairs(), jobs); return;
    case TeskKind::Type: {
      // A class with attributes: the head, then the PairList of field 5.
      const TeskClassType& cls = v.as_type().class_type();
      walk.fields([&](auto& s) { class_head_fields(cls, s); });
      // The second message opened here, inside the kind member; each of the two has its own Close
      // job. The attributes cannot be empty, since is_container sends such a type to the leaf
      // path.
      walk.open(5);
      jobs.push_back({Op::Close, 0, nullptr, nullptr});
      push_pairs(cls.attrs, jobs);
      return;
    }
    case TeskKind::ClassInstance: {
      const TeskClassInstance& ci = v.as_class_instance();
      // Opens the instance's class message without queuing a Close for it; InstanceRest closes it
      // instead. From the top the stack then holds the class attributes, the Close of field 5,
      // InstanceRest and the Close of the kind member, so the class is complete before the
      // instance's own fields follow.
      walk.open(1);
      walk.fields([&](auto& s) { class_head_fields(ci.type, s); });
      jobs.push_back({Op::InstanceRest, 0, &ci, nullptr});
      if (!ci.type.attrs.empty()) {
        walk.open(5);
        jobs.push_back({Op::Close, 0, nullptr, nullptr});
        push_pairs(ci.type.attrs, jobs);
      }
      return;
    }
    default: fatal("exchange value: a leaf kind is no container");
  }
}

// The body of a container value: its kind member and everything inside.
template <class Walk>
void walk_container(const TeskObject& root, Walk& walk, std::vector<Job>& jobs) {
  // Works only on the jobs above the size found on entry and leaves any below untouched. Nesting
  // costs entries in this list rather than call frames, so deep values cannot exhaust the call
  // stack.
  const size_t base = jobs.size();
  start_container(root, walk, jobs);
  while (jobs.size() > base) {
    // A copy, because the pushes below may move the vector's storage.
    const Job j = jobs.back();
    jobs.pop_back();
    switch (j.op) {
      case Op::Close: walk.close(); break;
      // Runs through leaves directly and stops at the first container. Its later siblings are
      // queued beneath it, so order is kept: for [1, [2], 3] the 1 is handled, 3 is queued, [2] is
      // walked in full, then 3 follows.
      case Op::Elements: {
        auto* cur = static_cast<const TeskObject*>(j.cur);
        auto* end = static_cast<const TeskObject*>(j.end);
        while (cur < end && !is_container(*cur)) walk.leaf_field(j.field, *cur++);
        if (cur < end) {
          if (cur + 1 < end) jobs.push_back({Op::Elements, j.field, cur + 1, end});
          // Two messages open for a nested container: the value itself under the element field,
          // then its kind member in start_container.
          walk.open(j.field);
          jobs.push_back({Op::Close, 0, nullptr, nullptr});
          start_container(*cur, walk, jobs);
        }
        break;
      }
      case Op::Pairs: {
        auto* cur = static_cast<const TeskPair*>(j.cur);
        auto* end = static_cast<const TeskPair*>(j.end);
        // Takes one pair per job and queues the rest beneath it.
        if (cur + 1 < end) jobs.push_back({Op::Pairs, j.field, cur + 1, end});
        walk.open(j.field);
        jobs.push_back({Op::Close, 0, nullptr, nullptr});
        // The value is pushed before the key so that the key comes off first and field 1 precedes
        // field 2. Each is a range of one element, which lets the Elements step handle leaves and
        // containers alike.
        jobs.push_back({Op::Elements, 2, &cur->value, &cur->value + 1});
        jobs.push_back({Op::Elements, 1, &cur->key, &cur->key + 1});
        break;
      }
      case Op::InstanceRest: {
        // After the class: its id, then the instance's own attributes,
        // written also when there are none.
        const auto& ci = *static_cast<const TeskClassInstance*>(j.cur);
        // Ends the class message that start_container opened under field 1.
        walk.close();
        walk.fields([&](auto& s) { uuid_field(2, ci.instance_id, s); });
        walk.open(3);
        jobs.push_back({Op::Close, 0, nullptr, nullptr});
        push_pairs(ci.attrs, jobs);
        break;
      }
    }
  }
}

}  // namespace

// Both tables are indexed by the numeric value of the access, so their order must follow that
// enum: access 1 gives "r+", or "rb+" when binary. The views point at literals and stay valid
// after the return.
std::string_view file_mode_text(interp::FileMode m) {
  static constexpr std::array<std::string_view, 6> kText = {"r", "r+", "w", "w+", "a", "a+"};
  static constexpr std::array<std::string_view, 6> kBinary = {"rb", "rb+", "wb", "wb+", "ab", "ab+"};
  const auto i = static_cast<size_t>(m.access);
  if (i >= kText.size()) fatal("invalid file access");
  return m.binary ? kBinary[i] : kText[i];
}

// Returns the length of the value's body without a field header. Only containers leave lengths
// behind, the body's first; write_field makes the same split and takes them in the same order.
uint64_t ValueSizes::measure(const TeskObject& v) {
  if (!is_container(v)) return leaf_len(v);
  // The body length first, so that a field header can be written before the walk.
  const size_t slot = reserve();
  SizeWalk walk{*this};
  walk_container(v, walk, jobs_);
  set(slot, walk.n);
  return walk.n;
}

// Needs an earlier measure of the same unchanged value on this object. When several values are
// measured ahead, they must be written in the order they were measured.
void ValueSizes::write_field(uint32_t f, const TeskObject& v, WireWriter& w) {
  if (!is_container(v)) {
    w.delimited_header(f, leaf_len(v));
    write_leaf(v, w);
    return;
  }
  w.delimited_header(f, take());
  WriteWalk walk{*this, w};
  walk_container(v, walk, jobs_);
}

// Swapping with an empty vector gives the memory back, which clear() would not. The limit counts
// entries, not bytes: 65536 lengths are 512 KiB.
void ValueSizes::release_if_large() {
  constexpr size_t kKeep = size_t{1} << 16;
  if (lengths_.capacity() > kKeep) std::vector<uint64_t>().swap(lengths_);
  if (jobs_.capacity() > kKeep) std::vector<Job>().swap(jobs_);
  if (opens_.capacity() > kKeep) std::vector<Open>().swap(opens_);
  next_ = 0;
}

// One object per thread, so its buffers can be reused between calls without locking. The reference
// must not outlive the thread.
ValueSizes& thread_value_sizes() {
  thread_local ValueSizes sizes;
  return sizes;
}

void release_large_value_sizes(ValueSizes& sizes) { sizes.release_if_large(); }

// Replaces, in place, each container that has contents at depth kWireValueDepth, counting the root
// as 1. Were the limit 3, [[[1]]] would keep its two outer lists and the innermost would become
// the placeholder, while [[[]]] would stay as it is, since an empty container adds no further
// level.
void cut_to_wire_depth(TeskObject& v) {
  std::vector<std::pair<TeskObject*, uint64_t>> stack{{&v, 1}};
  std::vector<TeskObject*> nested;
  auto pairs = [&](std::vector<TeskPair>& list) {
    for (TeskPair& p : list) {
      nested.push_back(&p.key);
      nested.push_back(&p.value);
    }
  };
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!is_container(*node)) continue;
    nested.clear();
    switch (node->kind()) {
      case TeskKind::List:
      case TeskKind::Tuple:
      case TeskKind::Set:
      case TeskKind::FrozenSet:
        for (TeskObject& item : node->items()) nested.push_back(&item);
        break;
      case TeskKind::NamedTuple:
        for (TeskObject& item : node->as_named_tuple().values) nested.push_back(&item);
        break;
      case TeskKind::Dict: pairs(node->pairs()); break;
      case TeskKind::ClassInstance:
        pairs(node->as_class_instance().type.attrs);
        pairs(node->as_class_instance().attrs);
        break;
      // Only a class type with attributes gets here, as is_container has turned the others away,
      // so class_ptr() is not null.
      default: pairs(node->as_type().class_ptr()->attrs); break;
    }
    if (nested.empty()) continue;
    // The children of a replaced node are not queued, so the stack holds no pointer into what the
    // assignment destroys.
    if (depth >= kWireValueDepth) {
      *node = TeskObject::repr("<deeply nested>");
      continue;
    }
    for (TeskObject* n : nested) stack.push_back({n, depth + 1});
  }
}

uint64_t encoded_len(const TeskObject& v) {
  if (!is_container(v)) return leaf_len(v);
  ValueSizes sizes;
  return sizes.measure(v);
}

// Appends to out and keeps what it already holds.
void encode(const TeskObject& v, Bytes& out) {
  ValueSizes sizes;
  const uint64_t n = sizes.measure(v);
  const size_t at = out.size();
  out.resize(at + n);
  WireWriter w(out.data() + at, out.data() + out.size());
  if (!is_container(v)) {
    write_leaf(v, w);
  } else {
    // Drops the root's body length, which has no header here. Left in place, it would be taken for
    // the first nested message and shift all later lengths.
    sizes.take();
    WriteWalk walk{sizes, w};
    walk_container(v, walk, sizes.jobs());
  }
  // A full buffer shows that the byte count was right, and consumed lengths show that both walks
  // opened the same messages.
  if (!w.full() || !sizes.consumed()) fatal("exchange value writer disagrees with its measure");
}

}  // namespace jeq::engine
