// The shared stable sort: against std::stable_sort on random inputs of every
// shape, and sound (a permutation, in bounds) under comparisons that answer
// anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "container_fixture.h"
#include "interp/ops/sort_plan.h"
#include "interp/types/counter/order.h"

namespace jeq::interp {
namespace {

struct Item {
  int key;
  int origin;  // position in the input
};

std::vector<Item> shaped_input(std::mt19937& rng, size_t n, int shape) {
  std::vector<Item> out(n);
  std::uniform_int_distribution<int> small(0, 7);
  std::uniform_int_distribution<int> wide(0, 1000000);
  for (size_t i = 0; i < n; ++i) {
    int key = 0;
    switch (shape) {
      case 0: key = small(rng); break;                                      // many equal keys
      case 1: key = wide(rng); break;                                       // mostly distinct
      case 2: key = static_cast<int>(i / 3); break;                         // one ascending run
      case 3: key = static_cast<int>(n - i); break;                         // one descending run
      case 4: key = static_cast<int>((i % 50) < 25 ? i : n - i); break;     // alternating runs
      default: key = static_cast<int>(i % 97) + (small(rng) == 0 ? 5 : 0);  // saw teeth with noise
    }
    out[i] = Item{key, static_cast<int>(i)};
  }
  return out;
}

// Both insertions, the linear one and the halving one a weak order may
// ask for, leave the one stable result.
template <bool kWeakOrder>
void expect_stable_sorts() {
  std::mt19937 rng(42);
  for (size_t n : {0, 1, 2, 3, 19, 20, 21, 31, 32, 33, 63, 64, 65, 100, 257, 1000, 4097, 20000}) {
    for (int shape = 0; shape < 6; ++shape) {
      std::vector<Item> items = shaped_input(rng, n, shape);
      std::vector<Item> expected = items;
      std::stable_sort(expected.begin(), expected.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
      std::vector<Item> scratch(sort_scratch_len(n));
      stable_sort_plan<kWeakOrder>(items.data(), n, scratch.data(),
                                   [](const Item& a, const Item& b) { return a.key < b.key; });
      ASSERT_EQ(items.size(), expected.size());
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(items[i].origin, expected[i].origin)
            << "n " << n << " shape " << shape << " at " << i << " weak " << kWeakOrder;
      }
    }
  }
}

TEST(SortPlan, MatchesAStableSortOnEveryShape) {
  expect_stable_sorts<false>();
  expect_stable_sorts<true>();
}

// The halving insertion asks about fewer pairs than the linear one on the
// runs it extends: short runs of distinct keys in random order.
TEST(SortPlan, HalvingInsertionAsksFewerQuestions) {
  std::mt19937 rng(3);
  std::vector<Item> input = shaped_input(rng, 2000, 1);
  size_t asked[2] = {0, 0};
  for (int weak = 0; weak < 2; ++weak) {
    std::vector<Item> items = input;
    std::vector<Item> scratch(sort_scratch_len(items.size()));
    auto less = [&](const Item& a, const Item& b) {
      ++asked[weak];
      return a.key < b.key;
    };
    if (weak) {
      stable_sort_plan<true>(items.data(), items.size(), scratch.data(), less);
    } else {
      stable_sort_plan<false>(items.data(), items.size(), scratch.data(), less);
    }
  }
  EXPECT_LT(asked[1] * 10, asked[0] * 8) << asked[0] << " " << asked[1];
}

// A comparison that answers at random: the result is still a permutation
// and the sort never leaves its buffers (the sanitizers watch).
TEST(SortPlan, InconsistentAnswersStillGiveAPermutation) {
  std::mt19937 rng(7);
  for (size_t n : {5, 20, 21, 50, 64, 65, 500, 3000}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<Item> items = shaped_input(rng, n, round % 6);
      std::vector<Item> scratch(sort_scratch_len(n));
      std::bernoulli_distribution coin(0.5);
      auto any = [&](const Item&, const Item&) { return coin(rng); };
      if (round % 2) {
        stable_sort_plan<true>(items.data(), n, scratch.data(), any);
      } else {
        stable_sort_plan(items.data(), n, scratch.data(), any);
      }
      std::vector<int> origins;
      for (const Item& it : items) origins.push_back(it.origin);
      std::sort(origins.begin(), origins.end());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(origins[i], static_cast<int>(i)) << "n " << n;
    }
  }
}

// The sort asks about the later element first: an error recorded at the
// first question names the later one.
TEST(SortPlan, TheLaterElementIsAskedFirst) {
  std::vector<int> items = {1, 2};
  std::vector<std::pair<int, int>> asked;
  stable_sort_plan(items.data(), items.size(), static_cast<int*>(nullptr), [&](int a, int b) {
    asked.emplace_back(a, b);
    return false;
  });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(2, 1));
}

// So does the halving insertion, wherever in the prefix it asks.
TEST(SortPlan, TheHalvingInsertionAsksAboutTheLaterElementFirst) {
  std::vector<int> items = {1, 2, 3, 4, 5};
  std::vector<std::pair<int, int>> asked;
  stable_sort_plan<true>(items.data(), items.size(), static_cast<int*>(nullptr), [&](int a, int b) {
    asked.emplace_back(a, b);
    return a > b;
  });
  ASSERT_FALSE(asked.empty());
  for (const auto& [later, earlier] : asked) EXPECT_GT(later, earlier);
  EXPECT_EQ(items, (std::vector<int>{5, 4, 3, 2, 1}));
}

TEST(SortPlan, IndexSortChargesItsScratchAndGivesItBack) {
  MemoryAccount account(1 << 30);
  RunVec<uint64_t> indices;
  const size_t n = 5000;
  ASSERT_TRUE(indices.reserve(account, n).ok());
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) {
    keys[i] = static_cast<int>((i * 7919) % 13);
    push_reserved(indices, static_cast<uint64_t>(i));
  }
  const uint64_t before = account.live();
  ASSERT_TRUE(sort_indices_stable(account, indices, [&](uint64_t a, uint64_t b) { return keys[a] < keys[b]; }).ok());
  EXPECT_EQ(account.live(), before);
  for (size_t i = 1; i < n; ++i) {
    const uint64_t a = indices[i - 1];
    const uint64_t b = indices[i];
    ASSERT_TRUE(keys[a] < keys[b] || (keys[a] == keys[b] && a < b)) << i;
  }

  // A bound too small for the scratch refuses the sort and leaves the order.
  MemoryAccount tight(indices.charged_bytes() + 64);
  RunVec<uint64_t> more;
  ASSERT_TRUE(more.resize(tight, n, 0).ok());
  auto refused = sort_indices_stable(tight, more, [](uint64_t, uint64_t) { return false; });
  EXPECT_FALSE(refused.ok());
}

// Counts in entry order; the order of their positions or the error.
class CounterOrderTest : public testing::ContainerTest {
 protected:
  std::string order(std::vector<Value> counts) {
    auto r = counter_sorted_order(ctx_, testing::values(heap_, shared(std::move(counts))));
    if (!r.ok()) return shown(r.error());
    std::string out;
    for (uint64_t p : *r) out += (out.empty() ? "" : ",") + std::to_string(p);
    return out;
  }
};

TEST_F(CounterOrderTest, LargestFirstWithTiesInEntryOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(order({}), "");
  EXPECT_EQ(order({i(1), i(3), i(1)}), "1,0,2");
  EXPECT_EQ(order({i(2), i(2), i(5), i(2)}), "2,0,1,3");
  EXPECT_EQ(order({Value::floating(1.5), i(2), Value::boolean(true)}), "1,0,2");
  // A NaN is unordered against everything: nothing moves past it.
  EXPECT_EQ(order({i(1), Value::floating(nan), i(3)}), "0,1,2");
  std::vector<Value> many;
  for (int k = 0; k < 100; ++k) many.push_back(i(k % 10));
  const std::string sorted = order(many);
  EXPECT_EQ(sorted.substr(0, 36), "9,19,29,39,49,59,69,79,89,99,8,18,28");
}

TEST_F(CounterOrderTest, UnorderableCountsNameTheEarlierTypeFirst) {
  EXPECT_EQ(order({i(1), str("x")}), "TypeError: '<' not supported between instances of 'int' and 'str'");
  EXPECT_EQ(order({str("x"), i(1), i(2)}), "TypeError: '<' not supported between instances of 'str' and 'int'");
}

}  // namespace
}  // namespace jeq::interp
