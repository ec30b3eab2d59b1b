/*
 * Checks the table that maps strings to ids, and the tables for bytes and long integers. Single
 * characters such as x and names such as append resolve to fixed ids and take no entry; other
 * strings get ids from 10000 on, in order of first appearance. Reading an id that has no entry is
 * fatal.
 */
#include "interp/value/interns.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

#include <string>
#include <vector>

namespace jeq::interp {
namespace {

TEST(Interns, FixedIdsAddNoEntry) {
  Interns in = Interns::with_capacity(8);
  EXPECT_EQ(in.intern_str("x"), 120u);
  EXPECT_EQ(in.intern_str("e"), 101u);
  EXPECT_EQ(in.intern_str("append"), 1002u);
  EXPECT_EQ(in.intern_str(""), 1000u);
  // The explicit length keeps the NUL as a one-character string; a plain literal would read as the
  // empty string, whose id is 1000.
  EXPECT_EQ(in.intern_str(std::string_view("\0", 1)), 0u);
  EXPECT_EQ(in.string_count(), 0u);
}

TEST(Interns, ProgramStringsNumberFrom10000) {
  Interns in;
  EXPECT_EQ(in.intern_str("hello"), 10000u);
  EXPECT_EQ(in.intern_str("world"), 10001u);
  EXPECT_EQ(in.intern_str("hello"), 10000u);
  EXPECT_EQ(in.intern_str("Append"), 10002u);
  EXPECT_EQ(in.string_count(), 3u);
  EXPECT_EQ(in.get_str(10001), "world");
  EXPECT_EQ(in.get_str(120), "x");
  // Id 1256 also reads as e, yet interning e gives 101: the one-character id wins over the fixed
  // name.
  EXPECT_EQ(in.get_str(1256), "e");
  EXPECT_EQ(in.program_str(10000).hash, 2290212989580898598u);
}

TEST(Interns, ManyNamesKeepTheirIds) {
  Interns in = Interns::with_capacity(4);
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("n" + std::to_string(i * 7919));
  for (size_t i = 0; i < names.size(); ++i) ASSERT_EQ(in.intern_str(names[i]), 10000 + i);
  // This pass runs backwards once the table has outgrown its small capacity. Each name must still
  // give its first id and text, and the count below shows that no repeat was added.
  for (size_t i = names.size(); i-- > 0;) {
    ASSERT_EQ(in.intern_str(names[i]), 10000 + i);
    ASSERT_EQ(in.find_str(names[i]), 10000 + i);
    ASSERT_EQ(in.get_str(static_cast<StringId>(10000 + i)), names[i]);
  }
  EXPECT_EQ(in.string_count(), names.size());
  // No multiple of 7919 is 1, so n1 was not interned.
  EXPECT_FALSE(in.find_str("n1"));
}

TEST(Interns, FindWithoutInterning) {
  Interns in;
  in.intern_str("known");
  EXPECT_EQ(in.find_str("known"), 10000u);
  EXPECT_EQ(in.find_str("e"), 101u);
  EXPECT_EQ(in.find_str("pop"), 1014u);
  EXPECT_FALSE(in.find_str("unknown"));
  EXPECT_EQ(in.string_count(), 1u);
}

TEST(Interns, BytesAlwaysAppend) {
  Interns in;
  EXPECT_EQ(in.intern_bytes("ab"), 0u);
  EXPECT_EQ(in.intern_bytes("ab"), 1u);
  EXPECT_EQ(in.bytes(1).bytes, "ab");
  EXPECT_EQ(in.bytes(0).hash, 17584148382420090159u);
}

TEST(Interns, LongIntsStoreTheirHashCode) {
  Interns in;
  // Digits run from the lowest 64-bit word up, so this is 2^64, which takes 65 bits.
  const uint64_t digits[] = {0, 1};
  EXPECT_EQ(in.intern_long_int(BigInt::from_magnitude(BigIntSign::Positive, digits).value()), 0u);
  EXPECT_EQ(in.intern_long_int(BigInt(-1)), 1u);
  EXPECT_EQ(in.long_int(0).hash, ~static_cast<uint64_t>(8046616581814151796));
  EXPECT_EQ(in.long_int(1).hash, 1u);
  EXPECT_EQ(in.long_int(0).value.significant_bits(), 65u);
}

TEST(InternsFatalTest, IdsOutsideTheTablesAreFatal) {
  Interns in;
  in.intern_str("only");
  EXPECT_FATAL_MATCHES(in.get_str(10001), "beyond the program's string table");
  // 500 is neither a one-character id nor the id of a fixed name.
  EXPECT_FATAL_MATCHES(in.get_str(500), "Invalid static string ID");
  // A program string's record exists only from the first program id on:
  // ids below it would index before the table.
  EXPECT_FATAL_MATCHES(in.program_str(9999), "beyond the program's string table");
  EXPECT_FATAL_MATCHES(in.program_str(120), "beyond the program's string table");
  EXPECT_FATAL_MATCHES(in.program_str(10001), "beyond the program's string table");
  EXPECT_FATAL_MATCHES(in.program_str(UINT32_MAX), "beyond the program's string table");
  // Both tables are empty, so even id 0 is out of range.
  EXPECT_FATAL_MATCHES(in.bytes(0), "BytesId beyond");
  EXPECT_FATAL_MATCHES(in.long_int(0), "LongIntId beyond");
}

}  // namespace
}  // namespace jeq::interp
