// Programs whose text conversion is built but which need a language feature
// that comes with subscripts: item stores (x['k'] = v). The table is
// skipped, naming the missing feature, until a probe program shows the
// feature works; then it runs in full.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;
using testing::RunHarness;
using testing::RunOutcome;

// Whether a probe program runs; the reason to skip when it does not.
std::optional<std::string> missing(const char* probe, const char* feature) {
  RunHarness h;
  RunOutcome r = h.run(probe);
  if (r.ok) return std::nullopt;
  return std::string("waits for ") + feature + " (" + r.error_text() + ")";
}

constexpr const char* kItemStoreProbe = "x = {}\nx['k'] = 1\nx";
constexpr const char* kItemStores = "item stores";

TEST(TextPending, ItemStoresIntoContainers) {
  if (auto why = missing(kItemStoreProbe, kItemStores)) GTEST_SKIP() << *why;
  expect_programs({
      {"x = {}\nx['k'] = x\nf'{x!r}'", "ok \"{'k': {...}}\""},
      {"x = {}\nx['k'] = x\nf'{x}'", "ok \"{'k': {'k': {...}}}\""},
  });
}

}  // namespace
}  // namespace jeq::interp
