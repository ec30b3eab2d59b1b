// The process-wide tables of static string hash codes, filled lazily by
// whichever thread asks first.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "interp/heap/hash.h"
#include "interp/value/interns.h"
#include "interp/value/siphash.h"

namespace jeq::interp {
namespace {

// Neither thread is made to go first, so both may find an entry unfilled. Each writes its own
// vector, which needs no lock, and the comparison waits for both joins.
TEST(StaticHashTables, TwoThreadsComputeTheSameCodes) {
  std::vector<StringId> ids;
  for (StringId i = 0; i < 128; ++i) ids.push_back(i);
  for (StringId i = kFirstStaticString; i <= kLastStaticString; ++i) ids.push_back(i);
  std::vector<uint64_t> a(ids.size()), b(ids.size());
  std::thread t1([&] {
    for (size_t i = 0; i < ids.size(); ++i) a[i] = static_str_hash_code(ids[i]);
  });
  std::thread t2([&] {
    for (size_t i = 0; i < ids.size(); ++i) b[i] = static_str_hash_code(ids[i]);
  });
  t1.join();
  t2.join();
  EXPECT_EQ(a, b);
  Interns interns;
  for (size_t i = 0; i < ids.size(); ++i) {
    // The code is the bitwise complement of the string's hash, so a hash of 0 has to come back as
    // all ones.
    ASSERT_EQ(a[i], ~static_cast<uint64_t>(str_hash(interns.get_str(ids[i])))) << ids[i];
  }
}

}  // namespace
}  // namespace jeq::interp
