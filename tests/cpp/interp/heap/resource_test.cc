/*
 * Checks the time, memory and recursion limits of a ResourceTracker, the text of durations and
 * refusals, and the sinks of a PrintWriter. The limit tests set the tracker's fields directly,
 * call one check, and turn a refusal into a RunError to compare its kind, exception type and
 * message. Used time is mostly preset rather than waited for, so the results don't hang on a real
 * clock. The print tests write until a cap or a callback refuses, then confirm that text accepted
 * earlier is still there.
 */
#include "interp/heap/resource.h"

#include <gtest/gtest.h>

#include "support/expect_fatal.h"

namespace jeq::interp {
namespace {

// Returns a copy, so it also works on a temporary error; the exception must carry an argument.
std::string message_of(const RunError& e) { return *e.raise().exc.arg; }

TEST(Limits, TimeMessageShowsUsedThenLimit) {
  ResourceTracker t;
  t.time_limit = Duration{2, 0};
  // The second field is nanoseconds: 500012300 prints as .5000123, its two trailing zeros dropped.
  t.time_used_total = Duration{2, 500012300};
  auto r = t.check_time();
  ASSERT_FALSE(r.ok());
  const RunError e = r.error().into_run_error();
  EXPECT_EQ(e.kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::TimeoutError);
  EXPECT_EQ(message_of(e), "time limit exceeded: 2.5000123s > 2s");
  EXPECT_EQ(r.error().display(), "time limit exceeded: 2.5000123s > 2s");
}

TEST(Limits, UsedEqualToTheLimitPasses) {
  ResourceTracker t;
  t.time_limit = Duration{2, 5};
  t.time_used_total = Duration{2, 5};
  EXPECT_TRUE(t.check_time().ok());
  // One nanosecond over is enough to be refused.
  t.time_used_total = Duration{2, 6};
  EXPECT_FALSE(t.check_time().ok());
  t.time_limit.reset();
  EXPECT_TRUE(t.check_time().ok());
}

TEST(Limits, DurationForms) {
  // The unit is the largest one with a nonzero whole part, so 1500 ns becomes 1.5 microseconds,
  // and zero falls through to ns. Zeros inside a fraction stay, as in 3.000000001s.
  const struct {
    Duration d;
    const char* text;
  } cases[] = {
      {{1, 500000000}, "1.5s"}, {{2, 0}, "2s"},  {{0, 250000000}, "250ms"}, {{0, 1500}, "1.5\u00b5s"},
      {{0, 800}, "800ns"},      {{0, 0}, "0ns"}, {{0, 1000000}, "1ms"},     {{0, 1234567}, "1.234567ms"},
      {{3, 1}, "3.000000001s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_duration(c.d), c.text);
}

TEST(Limits, MemoryChecks) {
  ResourceTracker t;
  t.memory_limit = 100;
  EXPECT_TRUE(t.check_memory(100).ok());
  // The argument is a total, not an addition: after the accepted 100 the message says 160, not
  // 260.
  auto r = t.check_memory(160);
  ASSERT_FALSE(r.ok());
  const RunError e = r.error().into_run_error();
  EXPECT_EQ(e.kind(), RunErrorKind::UncatchableExc);
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::MemoryError);
  EXPECT_EQ(message_of(e), "memory limit exceeded: 160 bytes > 100 bytes");
}

TEST(Limits, BuiltInCeilingWithoutALimit) {
  ResourceTracker t;
  EXPECT_TRUE(t.check_memory(kBuiltinMemoryCeiling).ok());
  auto r = t.check_memory(kBuiltinMemoryCeiling + 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(message_of(r.error().into_run_error()), "memory limit exceeded: 1073741825 bytes > 1073741824 bytes");
  t.memory_limit = uint64_t(1) << 40;  // a configured limit replaces the ceiling
  EXPECT_TRUE(t.check_memory(kBuiltinMemoryCeiling + 1).ok());
}

TEST(Limits, RecursionIsCatchableWithDepthPlusOne) {
  ResourceTracker t;
  t.recursion_limit = 50;
  EXPECT_TRUE(t.check_recursion(49).ok());
  // Unlike time and memory, a depth equal to the limit is refused, because the amount counted is
  // the next level: 50 + 1 = 51.
  auto r = t.check_recursion(50);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().limit(), 50u);
  EXPECT_EQ(r.error().amount(), 51u);
  const RunError e = r.error().into_run_error();
  EXPECT_EQ(e.kind(), RunErrorKind::Exc);
  EXPECT_EQ(e.raise().exc.exc_type, ExcType::RecursionError);
  EXPECT_EQ(message_of(e), "maximum recursion depth exceeded");
  // The override wins over the limit of 50, under which depth 10 would pass.
  t.recursion_limit_override = 10;
  EXPECT_FALSE(t.check_recursion(10).ok());
}

TEST(Limits, ClockStartAndPause) {
  ResourceTracker t;
  t.time_used_total = Duration{1, 0};
  // Pausing a clock that was not started must add nothing.
  t.pause_clock();
  EXPECT_EQ(t.time_used(), (Duration{1, 0}));
  EXPECT_FALSE(t.clock_start.has_value());
  t.start_clock();
  // Compared with "not less", since the clock may not have advanced measurably since it started.
  EXPECT_FALSE(t.time_used() < (Duration{1, 0}));
  t.pause_clock();
  EXPECT_FALSE(t.clock_start.has_value());
  const Duration after = t.time_used();
  // A second pause must not add the same stretch again.
  t.pause_clock();
  EXPECT_EQ(t.time_used(), after);
}

TEST(Limits, EveryTimeCheckOf64) {
  ResourceTracker t;
  t.time_limit = Duration{0, 0};
  // Already over the limit, so a call passes only when it skips the check: 62 skips, while 63 and
  // 127 check, being the last of each 64.
  t.time_used_total = Duration{0, 1};
  EXPECT_TRUE(t.check_time_every_64(62).ok());
  EXPECT_FALSE(t.check_time_every_64(63).ok());
  EXPECT_FALSE(t.check_time_every_64(127).ok());
}

TEST(LimitsFatalTest, DurationOverflowIsFatal) {
  // The nanoseconds add up to a full second, and its carry overflows the seconds.
  EXPECT_FATAL_MATCHES(add_durations(Duration{UINT64_MAX, 999999999}, Duration{0, 1}),
                       "overflow when adding durations");
  EXPECT_FATAL_MATCHES(add_durations(Duration{UINT64_MAX, 0}, Duration{1, 0}), "overflow when adding durations");
}

TEST(PrintSinks, CollectCapCountsTheNewline) {
  PrintWriter w = PrintWriter::collect(10);
  ASSERT_TRUE(w.write_str("123456789").ok());
  ASSERT_TRUE(w.write_char(U'\n').ok());
  // Nine digits and the newline fill the cap of 10, so one more byte makes 11.
  auto r = w.write_str("1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().exc_type, ExcType::MemoryError);
  EXPECT_EQ(*r.error().arg, "memory limit exceeded: 11 bytes > 10 bytes");
  EXPECT_EQ(w.collected(), "123456789\n");
}

TEST(PrintSinks, CharactersAreStoredAsUtf8) {
  PrintWriter w = PrintWriter::collect();
  ASSERT_TRUE(w.write_char(U'\u00e9').ok());
  ASSERT_TRUE(w.write_char(U' ').ok());
  ASSERT_TRUE(w.write_char(U'\U0001F600').ok());
  EXPECT_EQ(w.collected(), "\xc3\xa9 \xf0\x9f\x98\x80");
  PrintWriter capped = PrintWriter::collect(1);
  auto r = capped.write_char(U'\u00e9');
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().arg, "memory limit exceeded: 2 bytes > 1 bytes");
}

TEST(PrintSinks, ChunksOpenANewStdoutChunkAfterAnotherStream) {
  PrintWriter w = PrintWriter::chunks(8);
  ASSERT_TRUE(w.write_str("ab").ok());
  ASSERT_TRUE(w.write_str("c").ok());
  // Put in by hand as another stream's output; its 3 bytes count toward the cap as well.
  w.chunk_list()->push_back({2, "err"});
  ASSERT_TRUE(w.write_str("d").ok());
  const auto& list = *w.chunk_list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].stream, 0);
  EXPECT_EQ(list[0].text, "abc");
  EXPECT_EQ(list[2].stream, 0);
  EXPECT_EQ(list[2].text, "d");
  auto r = w.write_str("xy");  // 7 + 2 across all streams
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().arg, "memory limit exceeded: 9 bytes > 8 bytes");
  // The refused write left the last chunk unchanged.
  EXPECT_EQ(list.back().text, "d");
}

TEST(PrintSinks, DisabledDropsAndCallbackPassesItsResultBack) {
  PrintWriter off = PrintWriter::disabled();
  EXPECT_TRUE(off.write_str("gone").ok());
  EXPECT_EQ(off.collected(), "");
  std::string seen;
  PrintWriter cb = PrintWriter::callback([&](std::string_view text) -> Result<void, SimpleException> {
    // Recorded before the refusal, so "bad" shows up in seen even though its write fails.
    seen += text;
    if (text == "bad") {
      SimpleException e;
      e.exc_type = ExcType::ValueError;
      e.arg = "refused";
      return err(std::move(e));
    }
    return {};
  });
  EXPECT_TRUE(cb.write_str("ok").ok());
  EXPECT_TRUE(cb.write_char(U'\n').ok());
  auto r = cb.write_str("bad");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().arg, "refused");
  EXPECT_EQ(seen, "ok\nbad");
}

}  // namespace
}  // namespace jeq::interp
