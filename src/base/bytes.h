// Little-endian integer encoding into growing byte buffers: every integer on
// disk, on the wire and in a digest is little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jeq {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

inline ByteView as_bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

inline void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }

template <class U>
inline void put_le(Bytes& out, U v) {
  static_assert(std::is_unsigned_v<U> || std::is_same_v<U, unsigned __int128>);
  uint8_t bytes[sizeof(U)];
  for (size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  out.insert(out.end(), bytes, bytes + sizeof(U));
}

inline void put_u16(Bytes& out, uint16_t v) { put_le(out, v); }
inline void put_u32(Bytes& out, uint32_t v) { put_le(out, v); }
inline void put_u64(Bytes& out, uint64_t v) { put_le(out, v); }

// Two's complement, 16 bytes, least significant first.
inline void put_i128(Bytes& out, __int128 v) { put_le(out, static_cast<unsigned __int128>(v)); }

inline void put_bytes(Bytes& out, ByteView b) {
  if (b.empty()) return;
  size_t at = out.size();
  out.resize(at + b.size());
  std::memcpy(out.data() + at, b.data(), b.size());
}
inline void put_bytes(Bytes& out, std::string_view s) { put_bytes(out, as_bytes(s)); }

// A length as u64 followed by the bytes themselves.
inline void put_len_bytes(Bytes& out, std::string_view s) {
  put_u64(out, s.size());
  put_bytes(out, s);
}

}  // namespace jeq
