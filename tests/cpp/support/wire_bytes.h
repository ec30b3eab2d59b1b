// Hand-built protobuf messages, field by field, for bodies the encoder would
// never write. Free of the test framework: the fake worker uses them too.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/bytes.h"

namespace jeq::engine::testing {

inline void put_varint(Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
inline Bytes vi(uint32_t field, uint64_t v) {
  Bytes out;
  put_varint(out, uint64_t{field} << 3);
  put_varint(out, v);
  return out;
}
inline Bytes ld(uint32_t field, ByteView body) {
  Bytes out;
  put_varint(out, (uint64_t{field} << 3) | 2);
  put_varint(out, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
inline Bytes ld(uint32_t field, const Bytes& body) { return ld(field, ByteView(body)); }
inline Bytes ld(uint32_t field, std::string_view text) { return ld(field, as_bytes(text)); }
inline Bytes ld(uint32_t field, const char* text) { return ld(field, as_bytes(text)); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace jeq::engine::testing
