// SipHash-1-3 (both keys zero unless given), as a streaming hasher: several writes form
// one stream, buffered across write boundaries. Every non-numeric value hash
// of the interpreter is this function over a byte stream fixed per kind.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace jeq::interp {

// The state words before any key is mixed in.
inline constexpr uint64_t kSipInit[4] = {0x736f6d6570736575ull, 0x646f72616e646f6dull, 0x6c7967656e657261ull,
                                         0x7465646279746573ull};

// One SipRound: the step the streaming hasher and the inline word hashers
// share.
[[gnu::always_inline]] inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

class SipHasher13 {
 public:
  SipHasher13();
  SipHasher13(uint64_t k0, uint64_t k1);
  void write(const void* data, size_t len);
  void write(std::string_view bytes) { write(bytes.data(), bytes.size()); }
  void write_u8(uint8_t x) { write(&x, 1); }
  void write_le16(uint16_t x);
  void write_le32(uint32_t x);
  void write_le64(uint64_t x);
  // The 64-bit result of the stream so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // pending bytes, little-endian
  size_t ntail_ = 0;     // number of pending bytes (0-7)
  uint64_t length_ = 0;  // total bytes written
};

// The hash proper from a raw SipHash result: the result read as signed,
// with -1 replaced by -2.
inline int64_t hash_from_raw(uint64_t raw) {
  const auto h = static_cast<int64_t>(raw);
  return h == -1 ? -2 : h;
}
// The hash code stored in caches: the complement of the hash, never 0.
inline uint64_t hash_code_from_hash(int64_t hash) { return ~static_cast<uint64_t>(hash); }
inline uint64_t hash_code_from_raw(uint64_t raw) { return hash_code_from_hash(hash_from_raw(raw)); }
inline int64_t hash_from_code(uint64_t code) { return static_cast<int64_t>(~code); }

// A 64-bit key drawn from the operating system's random source, for the
// caches whose slot hashes must not be predictable from their texts.
uint64_t random_hash_key();

// The str stream: UTF-8 bytes, then 0xFF. Returns the raw SipHash result.
uint64_t str_hash_raw(std::string_view text);
// The bytes stream: le64(length), then the bytes.
uint64_t bytes_hash_raw(std::string_view bytes);

inline int64_t str_hash(std::string_view text) { return hash_from_raw(str_hash_raw(text)); }
inline int64_t bytes_hash(std::string_view bytes) { return hash_from_raw(bytes_hash_raw(bytes)); }

}  // namespace jeq::interp
