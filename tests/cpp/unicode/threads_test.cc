// Lookups from many threads at once: the tables are constant data.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "unicode/normalize.h"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"

namespace jeq::unicode {
namespace {

TEST(UnicodeThreads, ConcurrentLookupsAgree) {
  // Workers count mismatches in an atomic, so the one assertion runs on the main thread after the
  // joins.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes it while workers run.
    threads.emplace_back([t, &failures] {
      // Starting at t with a stride of 97 gives each of the eight threads its own code points.
      for (char32_t cp = static_cast<char32_t>(t); cp < 0x30000; cp += 97) {
        const auto name = char_name(cp);
        if (name && lookup_name(name->view(), false) != cp) ++failures;
        const auto name16 = v16::char_name(cp);
        if (name16 && v16::lookup_name(name16->view(), true) != cp) ++failures;
        if (is_white_space(cp) && is_letter(cp)) ++failures;
        (void)general_category(cp);
        (void)to_upper_full(cp);
      }
      for (int i = 0; i < 200; ++i) {
        std::string out;
        Utf8Sink sink(out);
        // The expected literal is split because f is a hex digit and would otherwise extend the
        // escape before it.
        if (!normalize(Form::NFKC, "e\xCC\x81\xEF\xAC\x81", sink).ok() || out !=
                                                                              "\xC3\xA9"
                                                                              "fi") {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace jeq::unicode
