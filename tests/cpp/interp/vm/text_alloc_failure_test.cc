// An allocator that refuses a large block while text is built: the run ends
// with its MemoryError and the process goes on. This binary replaces the
// global operator new so that a test can make large requests fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "text_fixture.h"

namespace {

// Requests of this many bytes or more fail while armed.
bool g_armed = false;
constexpr size_t kRefusedFrom = 1 << 20;

void* allocate(size_t n) {
  if (g_armed && n >= kRefusedFrom) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace jeq::interp {
namespace {

class AllocationFailureTest : public testing::TextTest {
 protected:
  struct Armed {
    Armed() { g_armed = true; }
    ~Armed() { g_armed = false; }
  };
  static bool is_memory_error(const std::string& shown) {
    return shown.rfind("!MemoryError: memory limit exceeded: ", 0) == 0;
  }
};

TEST_F(AllocationFailureTest, FormattingEndsTheRunInsteadOfTheProcess) {
  std::string padded;
  std::string number;
  {
    const Armed armed;
    padded = fmt(str("a"), ">2000000");
    number = fmt(Value::floating(1.0), ".2000000f");
  }
  EXPECT_TRUE(is_memory_error(padded)) << padded;
  EXPECT_TRUE(is_memory_error(number)) << number;
  EXPECT_EQ(fmt(str("a"), ">2000000").size(), 2000000u);
}

TEST_F(AllocationFailureTest, ReprTextsEndTheRunInsteadOfTheProcess) {
  const Value long_text = heap_str(std::string(300000, 'x'));
  const Value many = list({long_text, long_text, long_text, long_text, long_text});
  // Its repr still fits below the refused size; its escaped form does not.
  const Value accents = heap_str([] {
    std::string s;
    for (int k = 0; k < 100000; ++k) s += "\xf0\x9f\x98\x80";
    return s;
  }());
  std::string list_text;
  std::string ascii_text;
  {
    const Armed armed;
    list_text = repr(many);
    ascii_text = take_text(ascii_value(env(), accents));
  }
  EXPECT_TRUE(is_memory_error(list_text)) << list_text.substr(0, 80);
  EXPECT_TRUE(is_memory_error(ascii_text)) << ascii_text.substr(0, 80);
  EXPECT_EQ(take_text(ascii_value(env(), accents)).size(), 100000u * 10 + 2);
  EXPECT_EQ(repr(many).size(), 5 * 300002 + 4 * 2 + 2);
}

}  // namespace
}  // namespace jeq::interp
