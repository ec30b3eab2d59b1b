// The bytes methods' deadline checks, on a machine whose time limit has
// already passed, and the windowed searches against a naive search.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "base/windowed_search.h"
#include "interp/ops/bytes_search.h"
#include "interp/ops/contains.h"
#include "interp/types/str/method_runner.h"
#include "interp/types/text/pieces.h"

namespace jeq::interp {
namespace {

using testing::MethodRunner;
using S = StaticString;

using testing::deadline_passed;

// Runs one bytes method and tells how it ended: "ok", "TimeoutError", ...
std::string outcome(MethodRunner& run, std::string_view data, S m, ArgValues args) {
  return run.outcome(run.call_bytes(data, m, std::move(args)));
}

Value bytes_arg(MethodRunner& run, std::string data) { return *run.heap().new_object(HeapBytes{std::move(data), 0}); }

TEST(BytesDeadline, SearchesCheckBeforeEachWindowOnly) {
  MethodRunner run(deadline_passed());
  EXPECT_EQ(outcome(run, "abc", S::Find, ArgValues::one(bytes_arg(run, "bc"))), "uncatchable TimeoutError");
  EXPECT_EQ(outcome(run, "abc", S::Count, ArgValues::one(bytes_arg(run, "abc"))), "uncatchable TimeoutError");
  EXPECT_EQ(outcome(run, "abc", S::Rfind, ArgValues::one(bytes_arg(run, "c"))), "uncatchable TimeoutError");
  // A needle longer than the slice is not searched for; an empty one neither.
  auto longer = run.call_bytes("abc", S::Find, ArgValues::one(bytes_arg(run, "abcd")));
  ASSERT_TRUE(longer.ok());
  EXPECT_EQ(longer->as_int(), -1);
  EXPECT_EQ(outcome(run, "abc", S::Find, ArgValues::two(bytes_arg(run, "bc"), Value::integer(2))), "ok");
  EXPECT_EQ(outcome(run, "abc", S::Count, ArgValues::one(bytes_arg(run, ""))), "ok");
  // The affix tests, strip and the white-space splitters make no check.
  EXPECT_EQ(outcome(run, "abc", S::Startswith, ArgValues::one(bytes_arg(run, "a"))), "ok");
  EXPECT_EQ(outcome(run, " abc ", S::Strip, ArgValues()), "ok");
  EXPECT_EQ(outcome(run, "abc", S::Replace,
                    ArgValues::from_vec(
                        testing::values(run.heap(), {bytes_arg(run, "x"), bytes_arg(run, "y"), Value::integer(0)}))),
            "uncatchable TimeoutError");
  EXPECT_EQ(outcome(run, "a,b", S::Split, ArgValues::one(bytes_arg(run, ","))), "uncatchable TimeoutError");
  EXPECT_EQ(outcome(run, "a,b", S::Partition, ArgValues::one(bytes_arg(run, ","))), "uncatchable TimeoutError");

  MethodRunner unlimited{ResourceTracker{}};
  EXPECT_EQ(outcome(unlimited, "abc", S::Find, ArgValues::one(bytes_arg(unlimited, "bc"))), "ok");
  EXPECT_EQ(outcome(unlimited, "a,b", S::Split, ArgValues::one(bytes_arg(unlimited, ","))), "ok");
}

TEST(BytesDeadline, PieceBuildingChecksBeforeEvery64thPiece) {
  std::string words_63 = "a";
  for (int i = 1; i < 63; ++i) words_63 += " a";
  MethodRunner run(deadline_passed());
  EXPECT_EQ(outcome(run, words_63, S::Split, ArgValues()), "ok");
  EXPECT_EQ(outcome(run, words_63 + " a", S::Split, ArgValues()), "uncatchable TimeoutError");
  std::string lines_63(63, '\n');
  EXPECT_EQ(outcome(run, lines_63, S::Splitlines, ArgValues()), "ok");
  EXPECT_EQ(outcome(run, lines_63 + "\n", S::Splitlines, ArgValues()), "uncatchable TimeoutError");
  // Inserting before every byte checks at byte 63.
  EXPECT_EQ(outcome(run, std::string(63, 'a'), S::Replace, ArgValues::two(bytes_arg(run, ""), bytes_arg(run, "-"))),
            "ok");
  EXPECT_EQ(outcome(run, std::string(64, 'a'), S::Replace, ArgValues::two(bytes_arg(run, ""), bytes_arg(run, "-"))),
            "uncatchable TimeoutError");
}

TEST(BytesDeadline, MembershipChecksAtItsFirstWindow) {
  Heap heap(deadline_passed());
  Interns interns;
  testing::ScriptedContext ctx(heap, interns);
  const Value haystack = *heap.new_object(HeapBytes{std::string(1 << 20, 'x'), 0});
  const Value needle = *heap.new_object(HeapBytes{"xy", 0});
  const Value empty = *heap.new_object(HeapBytes{"", 0});
  auto r = contains_op(ctx, haystack, needle);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(r.error().raise().exc.exc_type, ExcType::TimeoutError);
  auto e = contains_op(ctx, haystack, empty);
  ASSERT_TRUE(e.ok());
  EXPECT_TRUE(*e);
  for (Value v : {haystack, needle, empty}) heap.release(v);
}

TEST(BytesSplit, PiecesChargeIsWhatPushingThePiecesCharges) {
  MemoryAccount account(UINT64_MAX);
  for (const uint64_t n : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 17, 100, 301, 4096, 100000}) {
    Pieces pieces;
    for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(pieces.push_back(account, "p").ok());
    EXPECT_EQ(PiecesCharge::bytes_for(n), pieces.charged_bytes()) << n << " pieces";
  }
}

TEST(BytesSplit, OneByteSeparatorsCutAsANaiveSplit) {
  // Texts across the word boundaries of the count and of the search, the
  // separator at either end and doubled, under every kind of bound; the
  // account is back where it was once the result goes.
  std::mt19937_64 rng(20261216);
  MethodRunner run{ResourceTracker{}};
  const uint64_t live_before = run.heap().account().live();
  for (int round = 0; round < 400; ++round) {
    const size_t len = std::uniform_int_distribution<size_t>(0, 40)(rng);
    std::string text(len, 'a');
    for (char& c : text) c = "a,,\xff"[rng() % 4];
    const int64_t maxsplit = std::array<int64_t, 7>{-1, 0, 1, 2, 3, 7, 100}[rng() % 7];
    std::vector<std::string> expected;
    size_t pos = 0;
    for (int64_t cuts = 0; maxsplit < 0 || cuts < maxsplit; ++cuts) {
      const size_t at = text.find(',', pos);
      if (at == std::string::npos) break;
      expected.push_back(text.substr(pos, at - pos));
      pos = at + 1;
    }
    expected.push_back(text.substr(pos));
    auto got = run.call_bytes(text, S::Split, ArgValues::two(bytes_arg(run, ","), Value::integer(maxsplit)));
    ASSERT_TRUE(got.ok());
    const List* list = run.heap().get(got->as_ref()).get<List>();
    ASSERT_NE(list, nullptr);
    std::vector<std::string> pieces;
    for (const Value& v : list->items) pieces.emplace_back(*bytes_data(run.heap(), run.vm().interns(), v));
    EXPECT_EQ(pieces, expected) << "text '" << text << "', maxsplit " << maxsplit;
    run.heap().release(*got);
  }
  EXPECT_EQ(run.heap().account().live(), live_before);
}

// The naive answers: every occurrence's offset, and the greedy
// non-overlapping count.
std::vector<size_t> all_offsets(std::string_view h, std::string_view n) {
  std::vector<size_t> out;
  for (size_t i = 0; i + n.size() <= h.size(); ++i) {
    if (h.compare(i, n.size(), n) == 0) out.push_back(i);
  }
  return out;
}

size_t greedy_count(const std::vector<size_t>& offsets, size_t n) {
  size_t count = 0;
  size_t next = 0;
  for (size_t at : offsets) {
    if (at >= next) {
      ++count;
      next = at + n;
    }
  }
  return count;
}

TEST(BytesWindowedSearch, AgreesWithANaiveSearchAcrossWindowBoundaries) {
  std::mt19937_64 rng(20261214);
  Heap heap{ResourceTracker{}};
  Interns interns;
  testing::ScriptedContext ctx(heap, interns);
  const ResourceTracker& unlimited = heap.tracker();
  for (int round = 0; round < 24; ++round) {
    const size_t h = std::uniform_int_distribution<size_t>(1, 300000)(rng);
    // A two-letter haystack where 'b' is rare, so long needles rarely occur
    // by chance and the planted ones decide.
    std::string hay(h, 'a');
    for (char& c : hay) c = rng() % 16 == 0 ? 'b' : 'a';
    const size_t n = std::uniform_int_distribution<size_t>(1, round % 3 == 0 ? 70000 : 9)(rng);
    std::string needle(n, 'a');
    for (char& c : needle) c = rng() % 3 == 0 ? 'b' : 'a';
    // Plant the needle across window boundaries.
    const size_t step = search_window_step(n);
    for (size_t boundary = step; boundary < h; boundary += step) {
      const size_t back = std::uniform_int_distribution<size_t>(0, n - 1)(rng);
      if (boundary >= back && boundary - back + n <= h) hay.replace(boundary - back, n, needle);
    }
    const auto offsets = all_offsets(hay, needle);
    auto first = bytes_find_all(hay, needle, unlimited);
    auto last = bytes_find_last(hay, needle, unlimited);
    auto count = bytes_count_occurrences(hay, needle, unlimited);
    ASSERT_TRUE(first.ok() && last.ok() && count.ok());
    SCOPED_TRACE("haystack " + std::to_string(h) + ", needle " + std::to_string(n));
    EXPECT_EQ(*first, offsets.empty() ? std::nullopt : std::optional<size_t>(offsets.front()));
    EXPECT_EQ(*last, offsets.empty() ? std::nullopt : std::optional<size_t>(offsets.back()));
    EXPECT_EQ(*count, greedy_count(offsets, n));
    const Value hv = *heap.new_object(HeapBytes{hay, 0});
    const Value nv = *heap.new_object(HeapBytes{needle, 0});
    auto in = contains_op(ctx, hv, nv);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(*in, !offsets.empty());
    heap.release(hv);
    heap.release(nv);
  }
}

TEST(BytesFirstByteSearch, FindsTheFirstMatchBeforeAndAfterTheTwoWayTakesOver) {
  // In a run of 'a' the first byte of "aab" is everywhere: the misses pile
  // up and the two-way search takes over a few dozen bytes in. A match
  // planted at every offset around that point, and one where the first
  // byte is rare ("ba"), are found where the naive search finds them.
  for (const std::string_view needle : {"aab", "ba", "aaaaaaaaab"}) {
    for (size_t at = 0; at < 120; ++at) {
      std::string hay(at, 'a');
      hay += needle;
      hay += std::string(7, 'a') + std::string(needle);
      const TwoWaySearcher forward(needle, TwoWaySearcher::Direction::Forward);
      const auto offsets = all_offsets(hay, needle);
      ASSERT_FALSE(offsets.empty());
      EXPECT_EQ(find_first_by_first_byte(forward, hay), offsets.front()) << needle << " at " << at;
      const std::string missing = hay.substr(0, offsets.front() + needle.size() - 1);
      EXPECT_EQ(find_first_by_first_byte(forward, missing), std::nullopt) << needle << " at " << at;
    }
  }
  // Needles of one byte, or longer than the text, are the two-way search's.
  const TwoWaySearcher one("b", TwoWaySearcher::Direction::Forward);
  EXPECT_EQ(find_first_by_first_byte(one, "aab"), std::optional<size_t>(2));
  const TwoWaySearcher longer("abcd", TwoWaySearcher::Direction::Forward);
  EXPECT_EQ(find_first_by_first_byte(longer, "abc"), std::nullopt);
}

TEST(BytesWindowedSearch, ChecksOncePerWindowAndSkipsShortOnes) {
  // 65536 * 2 + 1 bytes and a 2-byte needle: three windows, the last one a
  // single byte (skipped, but its check is made).
  const std::string hay = std::string(2 * kSearchWindowBytes + 1, 'x');
  const TwoWaySearcher forward("ab", TwoWaySearcher::Direction::Forward);
  const TwoWaySearcher reverse("ab", TwoWaySearcher::Direction::Reverse);
  int checks = 0;
  auto counted = [&checks]() -> Result<void, int> {
    ++checks;
    return {};
  };
  EXPECT_EQ(*windowed_find_first<int>(hay, forward, counted), std::nullopt);
  EXPECT_EQ(checks, 3);
  checks = 0;
  EXPECT_EQ(*windowed_find_last<int>(hay, reverse, counted), std::nullopt);
  EXPECT_EQ(checks, 3);
  // A count checks once per window, however many occurrences it meets;
  // one that straddles the first window's end is counted once.
  checks = 0;
  const TwoWaySearcher pairs("xx", TwoWaySearcher::Direction::Forward);
  EXPECT_EQ(*windowed_count<int>(hay, pairs, counted), kSearchWindowBytes);
  EXPECT_EQ(checks, 3);
  checks = 0;
  const TwoWaySearcher triples("xxx", TwoWaySearcher::Direction::Forward);
  EXPECT_EQ(*windowed_count<int>(hay, triples, counted), (2 * kSearchWindowBytes + 1) / 3);
  EXPECT_EQ(checks, 3);
  checks = 0;
  EXPECT_EQ(*windowed_find_first<int>("a", forward, counted), std::nullopt);
  EXPECT_EQ(checks, 0);
  // A failing check ends the search with its error.
  auto refused = windowed_find_first<int>(hay, forward, []() -> Result<void, int> { return err(7); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), 7);
}

}  // namespace
}  // namespace jeq::interp
