// The encoded bytes of an artifact: one heap block that grows in place where
// the allocator can remap it, so growing a large artifact neither copies it
// nor touches its pages again.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/bytes.h"

namespace jeq::store {

class ArtifactBytes {
 public:
  using value_type = uint8_t;
  using const_iterator = const uint8_t*;
  using iterator = const uint8_t*;

  ArtifactBytes() = default;
  ~ArtifactBytes() { std::free(data_); }
  ArtifactBytes(ArtifactBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  ArtifactBytes& operator=(ArtifactBytes&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      capacity_ = std::exchange(o.capacity_, 0);
    }
    return *this;
  }
  ArtifactBytes(const ArtifactBytes&) = delete;
  ArtifactBytes& operator=(const ArtifactBytes&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  ByteView view() const { return {data_, size_}; }
  operator ByteView() const { return view(); }  // NOLINT: read wherever bytes are read
  Bytes to_bytes() const { return Bytes(begin(), end()); }
  operator Bytes() const { return to_bytes(); }  // NOLINT

  // Grows the block to `capacity` bytes; false when the allocator refuses.
  bool reserve(size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (!grown) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Appends within the reserved capacity.
  void append(const uint8_t* p, size_t n) {
    if (n == 0) return;
    std::memcpy(data_ + size_, p, n);
    size_ += n;
  }

  friend bool operator==(const ArtifactBytes& a, const ArtifactBytes& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace jeq::store
