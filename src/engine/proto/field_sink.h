// A message's layout is written once, as a function over a sink, and run
// twice: over a SizeSink to measure it and over a WriteSink to write it.
// Both sinks apply the presence rules: plain scalars and texts only when
// they differ from their default, optional fields and message fields
// whenever present. Fields must be emitted in ascending number order.
//
// Nested message lengths: with a ValueSizes record, the measuring run notes
// the length of every nested message and every exchange value in the order
// the writing run meets them, and the writing run takes them from there, so
// nothing is measured twice and no length is patched afterwards. Without
// one, a nested message is measured where it is written: only for the
// small fixed messages inside a single exchange value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/fatal.h"
#include "engine/proto/wire.h"

namespace jeq::interp {
class TeskObject;
}

namespace jeq::engine {

class ValueSizes;

inline uint64_t packed_len(const std::vector<uint32_t>& values) {
  uint64_t n = 0;
  for (uint32_t v : values) n += varint_len(v);
  return n;
}

class SizeSink {
 public:
  explicit SizeSink(ValueSizes* sizes = nullptr) : sizes_(sizes) {}
  uint64_t size() const { return n_; }

  void u64(uint32_t f, uint64_t v) {
    if (v != 0) opt_u64(f, v);
  }
  void opt_u64(uint32_t f, uint64_t v) { n_ += varint_field_len(f, v); }
  void i32(uint32_t f, int32_t v) { u64(f, int32_bits(v)); }
  void opt_i32(uint32_t f, int32_t v) { opt_u64(f, int32_bits(v)); }
  void boolean(uint32_t f, bool v) { u64(f, v ? 1 : 0); }
  void str(uint32_t f, std::string_view s) {
    if (!s.empty()) opt_str(f, s);
  }
  void opt_str(uint32_t f, std::string_view s) { opt_len(f, s.size()); }
  // A length-delimited field of `len` bytes whose content the caller writes.
  void opt_len(uint32_t f, uint64_t len) { n_ = sat_add(n_, delimited_field_len(f, len)); }
  void fixed64(uint32_t f, uint64_t) { n_ += key_len(f) + 8; }
  // A repeated uint32 field as one packed run; nothing when empty.
  void packed(uint32_t f, const std::vector<uint32_t>& values) {
    if (!values.empty()) opt_len(f, packed_len(values));
  }
  template <class Fill>
  void message(uint32_t f, Fill&& fill);
  void value(uint32_t f, const interp::TeskObject& v);

 private:
  ValueSizes* sizes_;
  uint64_t n_ = 0;
};

class WriteSink {
 public:
  WriteSink(WireWriter& w, ValueSizes* sizes = nullptr) : w_(w), sizes_(sizes) {}

  void u64(uint32_t f, uint64_t v) {
    if (v != 0) opt_u64(f, v);
  }
  void opt_u64(uint32_t f, uint64_t v) { w_.varint_field(f, v); }
  void i32(uint32_t f, int32_t v) { u64(f, int32_bits(v)); }
  void opt_i32(uint32_t f, int32_t v) { opt_u64(f, int32_bits(v)); }
  void boolean(uint32_t f, bool v) { u64(f, v ? 1 : 0); }
  void str(uint32_t f, std::string_view s) {
    if (!s.empty()) opt_str(f, s);
  }
  void opt_str(uint32_t f, std::string_view s) { w_.bytes_field(f, s); }
  void fixed64(uint32_t f, uint64_t v) {
    w_.key(f, WireType::SixtyFourBit);
    w_.fixed64(v);
  }
  void packed(uint32_t f, const std::vector<uint32_t>& values) {
    if (values.empty()) return;
    w_.delimited_header(f, packed_len(values));
    for (uint32_t v : values) w_.varint(v);
  }
  template <class Fill>
  void message(uint32_t f, Fill&& fill);
  void value(uint32_t f, const interp::TeskObject& v);

  WireWriter& writer() { return w_; }

 private:
  WireWriter& w_;
  ValueSizes* sizes_;
};

// The noted lengths of one message's nested messages and values.
class ValueSizes {
 public:
  ValueSizes() = default;
  ValueSizes(const ValueSizes&) = delete;
  ValueSizes& operator=(const ValueSizes&) = delete;

  // Forgets every noted length, keeping the memory for the next message.
  void clear() {
    lengths_.clear();
    next_ = 0;
  }

  // The body length of a value; notes the lengths its writing will need.
  uint64_t measure(const interp::TeskObject& v);
  // Writes a value as field `f`, taking the lengths noted by `measure`.
  void write_field(uint32_t f, const interp::TeskObject& v, WireWriter& w);

  size_t reserve() {
    lengths_.push_back(0);
    return lengths_.size() - 1;
  }
  void set(size_t slot, uint64_t len) { lengths_[slot] = len; }
  uint64_t take() {
    if (next_ >= lengths_.size()) fatal("protobuf writer met more messages than were measured");
    return lengths_[next_++];
  }
  // Whether the writing run took every noted length.
  bool consumed() const { return next_ == lengths_.size(); }
  // Gives the memory back when a large message grew the record.
  void release_if_large();

  // Work lists of the value walks, kept for reuse.
  struct Job;
  struct Open {
    size_t slot;
    uint64_t outer;
    uint32_t key;
  };
  std::vector<Job>& jobs() { return jobs_; }
  std::vector<Open>& opens() { return opens_; }

 private:
  std::vector<uint64_t> lengths_;
  size_t next_ = 0;
  std::vector<Job> jobs_;
  std::vector<Open> opens_;
};

struct ValueSizes::Job {
  enum class Op : uint8_t { Close, Elements, Pairs, InstanceRest };
  Op op;
  uint8_t field;
  const void* cur;
  const void* end;
};

template <class Fill>
void SizeSink::message(uint32_t f, Fill&& fill) {
  SizeSink inner(sizes_);
  if (sizes_ == nullptr) {
    fill(inner);
  } else {
    const size_t slot = sizes_->reserve();
    fill(inner);
    sizes_->set(slot, inner.n_);
  }
  n_ = sat_add(n_, delimited_field_len(f, inner.n_));
}

template <class Fill>
void WriteSink::message(uint32_t f, Fill&& fill) {
  uint64_t len;
  if (sizes_ == nullptr) {
    SizeSink measure;
    fill(measure);
    len = measure.size();
  } else {
    len = sizes_->take();
  }
  w_.delimited_header(f, len);
  fill(*this);
}

inline void SizeSink::value(uint32_t f, const interp::TeskObject& v) {
  if (sizes_ == nullptr) fatal("exchange values are measured with a ValueSizes record");
  n_ = sat_add(n_, delimited_field_len(f, sizes_->measure(v)));
}

inline void WriteSink::value(uint32_t f, const interp::TeskObject& v) {
  if (sizes_ == nullptr) fatal("exchange values are written with a ValueSizes record");
  sizes_->write_field(f, v, w_);
}

}  // namespace jeq::engine
