// Deep nesting ends in "Source is too deeply nested", never in a crash; run
// on a thread with a small stack so that unbounded recursion would show.
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "interp/parse/parser.h"

namespace jeq::parse {
namespace {

#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
// Unoptimised frames, and the sanitizer's red zones, are several times larger.
constexpr size_t kStack = 4 << 20;
#else
constexpr size_t kStack = 1 << 20;
#endif

// Runs fn on a thread with a stack of kStack bytes and waits for it. The join comes before the
// return, so the thread can use the caller's fn by address.
void on_small_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStack);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // A failed ASSERT_EQ returns from this function, so the join below is never reached for a thread
  // that was not created.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Line i is indented by i spaces, so each header opens a block one column deeper than the last,
// and the text grows with the square of n.
std::string nested_ifs(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::string(i, ' ') + "if x:\n";
  out += std::string(n, ' ') + "pass\n";
  return out;
}

std::string nested_fstrings(size_t n) {
  // Each level uses the other quote, then reuses them (PEP 701 allows it).
  std::string out = "1";
  // Each round wraps the text so far and adds five characters, with the same single quote at every
  // level: n = 2 gives f'{f'{1}'}'.
  for (size_t i = 0; i < n; ++i) out = std::string("f'{") + out + "}'";
  return out;
}

TEST(Nesting, DeepButAllowedTextsParse) {
  on_small_stack([] {
    // Several of these sit right at the limit: 1000 empty parentheses or 999 square brackets
    // parse, and one more pair of either fails in the next test.
    const std::string texts[] = {
        repeat("(", 1000) + repeat(")", 1000),
        repeat("(", 999) + "x" + repeat(")", 999),
        repeat("[", 999) + repeat("]", 999),
        nested_ifs(199),
        repeat("-", 998) + "x",
        "x = " + repeat("1+", 990) + "1",
    };
    for (const std::string& t : texts) {
      auto r = parse_module(t);
      EXPECT_TRUE(r.ok()) << t.substr(0, 40) << (r.ok() ? "" : r.error().message);
    }
  });
}

TEST(Nesting, TooDeepTextsFailCleanly) {
  on_small_stack([] {
    // Besides brackets, the list holds chains whose text looks flat but whose tree gains a level
    // per link, such as 1+1+1 and a.b.b.
    const std::string texts[] = {
        repeat("(", 1001) + repeat(")", 1001),
        repeat("[", 1000) + repeat("]", 1000),
        repeat("(", 100000) + repeat(")", 100000),
        repeat("-", 100000) + "x",
        repeat("not ", 100000) + "x",
        repeat("await ", 100000) + "x",
        "x" + repeat("**x", 100000),
        repeat("1+", 100000) + "1",
        "a" + repeat(".b", 100000),
        "a" + repeat("()", 100000),
        "a" + repeat("[0]", 100000),
        repeat("x if y else ", 100000) + "z",
        repeat("lambda: ", 100000) + "0",
        repeat("lambda a=", 3000) + "0" + repeat(": 0", 3000),
        nested_ifs(1200),
        nested_fstrings(1001),
        "match x:\n  case " + repeat("[", 1001) + repeat("]", 1001) + ": pass\n",
        "x = " + repeat("{", 1001) + repeat("}", 1001),
    };
    for (const std::string& t : texts) {
      auto r = parse_module(t);
      // ASSERT_FALSE leaves the lambda when a text parses, so error() is read only from a failed
      // result.
      ASSERT_FALSE(r.ok()) << t.substr(0, 40);
      EXPECT_EQ(r.error().message, "Source is too deeply nested") << t.substr(0, 40);
    }
  });
}

}  // namespace
}  // namespace jeq::parse
