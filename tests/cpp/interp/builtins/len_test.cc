// len() of every sized kind, and of the values that have no length.
#include <gtest/gtest.h>

#include <limits>

#include "interp/builtins/builtins.h"
#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

// Text is measured in code points, not bytes: 'héllo' is 5 although its UTF-8 form takes 6. Joined
// strings and bytes are included beside literals.
TEST(Len, OfEverySizedKind) {
  expect_programs({
      {"(len('héllo'), len('é'), len(''), len('a' + 'b'), len(b'abc'), len(b'a' + b'bc'), len([1, 2]), len((1,)), "
       "len(()), len({1: 2}), len({1, 2, 3}))",
       "ok (5, 1, 0, 2, 3, 3, 2, 1, 0, 1, 3)"},
      {"len(5)", "TypeError: object of type 'int' has no len()"},
      {"len(None)", "TypeError: object of type 'NoneType' has no len()"},
      {"class O:\n    def __len__(self):\n        return 1\nlen(O())", "TypeError: object of type 'O' has no len()"},
      {"len([], [])", "TypeError: len() takes exactly one argument (2 given)"},
  });
}

TEST(Len, RangeLengthsTakeTheWholeSixtyFourBitSpan) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t start, stop, step;
    uint64_t expected;
  };
  // The distance from kMin to kMax is 2**64 - 1, which no int64_t holds, so lengths are unsigned.
  // With step kMax the range holds kMin, -1 and kMax - 1, so 3; with step kMin it holds kMax and
  // -1, so 2. A step of 0 gives length 0.
  const Case cases[] = {
      {0, 10, 1, 10},
      {0, 10, 3, 4},
      {10, 0, -3, 4},
      {0, 0, 1, 0},
      {5, 0, 1, 0},
      {0, 5, -1, 0},
      {0, 10, 0, 0},
      {kMin, kMax, 1, UINT64_MAX},
      {kMax, kMin, -1, UINT64_MAX},
      {kMin, kMax, kMax, 3},
      {kMax, kMin, kMin, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_len(c.start, c.stop, c.step), c.expected) << c.start << " " << c.stop << " " << c.step;
  }
}

}  // namespace
}  // namespace jeq::interp
