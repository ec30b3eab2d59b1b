// Bump allocator that owns a whole syntax tree: nodes are never freed one by
// one, the tree goes away with its arena in one step. Only trivially
// destructible objects may live here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace jeq::parse {

// A read-only run of arena objects.
template <class T>
struct Span {
  T* ptr = nullptr;
  uint32_t len = 0;

  T* begin() const { return ptr; }
  T* end() const { return ptr + len; }
  uint32_t size() const { return len; }
  bool empty() const { return len == 0; }
  T& operator[](uint32_t i) const { return ptr[i]; }
  T& back() const { return ptr[len - 1]; }
};

class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) = default;
  Arena& operator=(Arena&&) = default;

  void* allocate(size_t size, size_t align);

  template <class T, class... A>
  T* make(A&&... args) {
    static_assert(std::is_trivially_destructible_v<T>);
    return new (allocate(sizeof(T), alignof(T))) T{std::forward<A>(args)...};
  }

  template <class T>
  Span<T> copy(const T* data, size_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    Span<T> s;
    if (n == 0) return s;
    s.ptr = static_cast<T*>(allocate(sizeof(T) * n, alignof(T)));
    std::memcpy(static_cast<void*>(s.ptr), data, sizeof(T) * n);
    s.len = static_cast<uint32_t>(n);
    return s;
  }

  std::string_view copy_str(std::string_view s) {
    if (s.empty()) return {};
    char* p = static_cast<char*>(allocate(s.size(), 1));
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
  }

  // Bytes taken from the system so far.
  size_t reserved() const { return reserved_; }

 private:
  static constexpr size_t kLarge = 16 * 1024;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  unsigned char* cur_ = nullptr;
  size_t left_ = 0;
  size_t next_block_ = 16 * 1024;
  size_t reserved_ = 0;
};

}  // namespace jeq::parse
