#include "interp/value/siphash.h"

#include <sys/random.h>

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
  return x;
}

}  // namespace

// The initial state is the constants, each mixed with one of the keys.
SipHasher13::SipHasher13() : SipHasher13(0, 0) {}

SipHasher13::SipHasher13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ kSipInit[0]), v1_(k1 ^ kSipInit[1]), v2_(k0 ^ kSipInit[2]), v3_(k1 ^ kSipInit[3]) {}

void SipHasher13::write(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  length_ += len;
  // Fill the pending word first.
  while (ntail_ != 0 && len != 0) {
    tail_ |= uint64_t(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      v3_ ^= tail_;
      sip_round(v0_, v1_, v2_, v3_);
      v0_ ^= tail_;
      tail_ = 0;
      ntail_ = 0;
    }
  }
  while (len >= 8) {
    const uint64_t m = load_le64(p);
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
    p += 8;
    len -= 8;
  }
  while (len != 0) {
    tail_ |= uint64_t(*p++) << (8 * ntail_);
    ++ntail_;
    --len;
  }
}

void SipHasher13::write_le16(uint16_t x) {
  const uint8_t b[2] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)};
  write(b, 2);
}

void SipHasher13::write_le32(uint32_t x) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(x >> (8 * i));
  write(b, 4);
}

void SipHasher13::write_le64(uint64_t x) {
  // On a word boundary the value is the next message word as it stands.
  if (ntail_ == 0) {
    length_ += 8;
    v3_ ^= x;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= x;
    return;
  }
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(x >> (8 * i));
  write(b, 8);
}

uint64_t SipHasher13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const uint64_t b = ((length_ & 0xff) << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t random_hash_key() {
  uint64_t key = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(&key);
  size_t filled = 0;
  while (filled < sizeof key) {
    const ssize_t n = getrandom(bytes + filled, sizeof key - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      fatal("failed to read operating-system random bytes");
    }
    filled += static_cast<size_t>(n);
  }
  return key;
}

uint64_t str_hash_raw(std::string_view text) {
  // The streaming hasher's answer for the text and then 0xFF, read a whole
  // word at a time with no pending bytes carried between writes: every str
  // key is hashed once, and most are short.
  uint64_t v0 = kSipInit[0], v1 = kSipInit[1], v2 = kSipInit[2], v3 = kSipInit[3];
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t n = text.size();
  const uint64_t length = static_cast<uint64_t>(n) + 1;
  auto word = [&](uint64_t m) {
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t m = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&m, p, 8);
    } else {
      m = load_le64(p);
    }
    word(m);
  }
  uint64_t tail = 0;
  for (size_t i = 0; i < n; ++i) tail |= uint64_t{p[i]} << (8 * i);
  tail |= uint64_t{0xFF} << (8 * n);
  if (n == 7) {
    word(tail);
    tail = 0;
  }
  const uint64_t b = ((length & 0xff) << 56) | tail;
  word(b);
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t bytes_hash_raw(std::string_view bytes) {
  SipHasher13 h;
  h.write_le64(bytes.size());
  h.write(bytes);
  return h.finish();
}

}  // namespace jeq::interp
