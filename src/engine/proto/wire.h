// The byte-level pieces of the worker protocol's protobuf encoding: keys,
// varints, zigzag and fixed-width numbers, and a writer that fills a buffer
// sized beforehand. Messages are measured first and written once, front to
// back, so every length prefix is known before the body it announces.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.h"
#include "base/fatal.h"

namespace jeq::engine {

enum class WireType : uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", ...: the names decode errors show.
std::string_view wire_type_name(WireType t);

constexpr uint64_t wire_key(uint32_t field, WireType t) { return (uint64_t{field} << 3) | static_cast<uint64_t>(t); }

// Bytes of the varint of `v`: one per started group of seven bits, at least one.
constexpr uint32_t varint_len(uint64_t v) {
  uint32_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

constexpr uint32_t key_len(uint32_t field) { return varint_len(uint64_t{field} << 3); }

constexpr uint64_t zigzag(int64_t n) { return (static_cast<uint64_t>(n) << 1) ^ static_cast<uint64_t>(n >> 63); }
constexpr int64_t unzigzag(uint64_t n) { return static_cast<int64_t>(n >> 1) ^ -static_cast<int64_t>(n & 1); }

// int32 fields travel sign-extended: a negative value takes ten bytes.
constexpr uint64_t int32_bits(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }

// a + b, or 2^64 - 1 when that overflows.
constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
  const uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

// Sizes of whole fields: key, then the payload.
constexpr uint64_t varint_field_len(uint32_t field, uint64_t v) { return key_len(field) + varint_len(v); }
constexpr uint64_t delimited_field_len(uint32_t field, uint64_t len) {
  return sat_add(key_len(field) + varint_len(len), len);
}

// Writes into a region whose size the caller computed; running past its end
// is a broken invariant of the measuring code, never bad input.
class WireWriter {
 public:
  WireWriter(uint8_t* begin, uint8_t* end) : p_(begin), end_(end) {}

  uint8_t* position() const { return p_; }
  bool full() const { return p_ == end_; }

  void varint(uint64_t v) {
    room(10 < end_ - p_ ? 0 : varint_len(v));
    while (v >= 0x80) {
      *p_++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<uint8_t>(v);
  }
  void key(uint32_t field, WireType t) { varint(wire_key(field, t)); }
  void byte(uint8_t b) {
    room(1);
    *p_++ = b;
  }
  void fixed64(uint64_t v) {
    room(8);
    for (int i = 0; i < 8; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }
  void raw(const void* data, size_t n) {
    room(n);
    if (n != 0) std::memcpy(p_, data, n);
    p_ += n;
  }
  void raw(std::string_view s) { raw(s.data(), s.size()); }

  // Whole fields.
  void varint_field(uint32_t field, uint64_t v) {
    key(field, WireType::Varint);
    varint(v);
  }
  void delimited_header(uint32_t field, uint64_t len) {
    key(field, WireType::LengthDelimited);
    varint(len);
  }
  void bytes_field(uint32_t field, std::string_view s) {
    delimited_header(field, s.size());
    raw(s);
  }

 private:
  void room(size_t n) {
    if (static_cast<size_t>(end_ - p_) < n) fatal("protobuf writer ran past its measured size");
  }

  uint8_t* p_;
  uint8_t* end_;
};

}  // namespace jeq::engine
