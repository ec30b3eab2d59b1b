#include "base/short_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace jeq {
namespace {

// Every length through and past the fixed-size moves' ranges is copied
// whole, at every offset into the target, and no byte either side of the
// copy is written.
TEST(ShortCopy, CopiesExactlyTheBytesAskedFor) {
  std::string source;
  for (int i = 0; i < 48; ++i) source += static_cast<char>('A' + i % 26 + (i / 26) * 6);
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t offset = 0; offset < 3; ++offset) {
      std::string target(64, '#');
      copy_short_bytes(target.data() + offset + 8, source.data() + offset, n);
      std::string expected(64, '#');
      expected.replace(offset + 8, n, source, offset, n);
      EXPECT_EQ(target, expected) << n << " bytes at offset " << offset;
    }
  }
}

}  // namespace
}  // namespace jeq
