// find_match runs for every access of every run: it must allocate nothing
// unless it returns a match. Counted by replacing the global allocator of
// this test binary.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "policy/protected_paths.h"

namespace {
std::atomic<size_t> g_allocations{0};
}  // namespace

namespace {
void* counted_malloc(size_t size) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

// Every unaligned form, so that each allocation and its release pair up.
void* operator new(size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  if (void* p = counted_malloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted_malloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace jeq::policy {
namespace {

TEST(FindMatch, AllocatesOnlyForAMatch) {
  auto set = ProtectedPathSet::builtin();
  const char* misses[] = {".",         "src/main.py", ".git/HEAD", "vendor/.git/config",
                          "a/b/c/d/e", "secretsy/x",  "keys/server.pem.txt"};
  size_t before = g_allocations.load();
  size_t found = 0;
  for (int round = 0; round < 100; ++round) {
    for (const char* path : misses) {
      found += set.find_match(path, AccessKind::Read).has_value();
      found += set.find_match(path, AccessKind::Metadata).has_value();
    }
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
  EXPECT_EQ(found, 0u);

  before = g_allocations.load();
  // Long enough to leave the small-string buffer: the counter does see the copy.
  auto m = set.find_match("keys/production/server.pem", AccessKind::Read);
  ASSERT_TRUE(m.has_value());
  EXPECT_GT(g_allocations.load() - before, 0u);
}

}  // namespace
}  // namespace jeq::policy
