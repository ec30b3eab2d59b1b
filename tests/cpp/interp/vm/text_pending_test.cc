// Programs whose text conversion needs item stores (x['k'] = v): a
// container that holds itself through a store prints its recursion marker.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::expect_programs;

TEST(TextPending, ItemStoresIntoContainers) {
  expect_programs({
      {"x = {}\nx['k'] = x\nf'{x!r}'", "ok \"{'k': {...}}\""},
      {"x = {}\nx['k'] = x\nf'{x}'", "ok \"{'k': {...}}\""},
      {"x = [0]\nx[0] = x\nrepr(x)", "ok '[[...]]'"},
      {"x = {}\nx['k'] = [x]\nstr(x)", "ok \"{'k': [{...}]}\""},
  });
}

}  // namespace
}  // namespace jeq::interp
