// datetime.now and date.today ask the host: the pauses they make, their
// payloads, and what the host's answers become.
#include <gtest/gtest.h>

#include <string>

#include "support/run_harness.h"

namespace jeq::interp {
namespace {

using testing::RunHarness;

// Drives scripts that ask for the current time or day and checks both sides of the exchange: what
// the host callback receives in the pause, and the script value built from what it returns. Each
// program runs in a fresh RunHarness. A callback has to be registered with on_os_call before run,
// whose outcome carries the summary text and the recorded pauses. Calls refused for their
// arguments register no callback, and their pause list must be empty.
const std::string kImport = "from datetime import date, datetime, time, timedelta, timezone\n";

TEST(DateHost, NowSendsTheZoneCopyAndTakesTheHostAnswer) {
  struct Case {
    std::string call;
    std::optional<OsZoneArgs::Zone> zone;
  };
  const Case cases[] = {
      {"datetime.now()", std::nullopt},
      {"datetime.now(None)", std::nullopt},
      {"datetime.now(timezone.utc)", OsZoneArgs::Zone{0, std::nullopt}},
      {"datetime.now(tz=timezone(timedelta(hours=1), 'X'))", OsZoneArgs::Zone{3600, "X"}},
  };
  for (const Case& c : cases) {
    RunHarness h;
    h.on_os_call("datetime.now", [&c](const OsCallPause& p) {
      EXPECT_EQ(p.request.function(), OsFunction::DateTimeNow);
      const auto* args = std::get_if<OsZoneArgs>(&p.request.args());
      // A fatal ASSERT_NE returns void, which does not compile in a lambda that returns an
      // ExternalResult, so the check is non-fatal and the if below guards the dereference.
      EXPECT_NE(args, nullptr);
      if (args != nullptr) {
        EXPECT_EQ(args->zone.has_value(), c.zone.has_value()) << c.call;
        if (args->zone && c.zone) {
          EXPECT_EQ(args->zone->offset_seconds, c.zone->offset_seconds);
          EXPECT_EQ(args->zone->name, c.zone->name);
        }
      }
      // The answer's offset 7200 and name CET match none of the requested zones, so a result that
      // echoed the request instead of the host's value would fail the summary check.
      TeskDateTime dt{2024, 1, 5, 10, 20, 30, 5, 7200, std::string("CET")};
      return ExternalResult{ExternalResult::Return{TeskObject::date_time(std::move(dt))}};
    });
    auto out = h.run(kImport + "d = " + c.call + "\n(repr(d), str(d.tzinfo))");
    EXPECT_EQ(out.summary(),
              "ok (\"datetime.datetime(2024, 1, 5, 10, 20, 30, 5, tzinfo=datetime.timezone(datetime.timedelta("
              "seconds=7200), 'CET'))\", 'CET')")
        << c.call;
    // Fatal on purpose: with no pause recorded, indexing pauses[0] would read past the end.
    ASSERT_EQ(out.pauses.size(), 1u);
    EXPECT_EQ(out.pauses[0].kind, "os");
  }
}

TEST(DateHost, TodayPausesWithoutPayload) {
  RunHarness h;
  h.on_os_call("date.today", [](const OsCallPause& p) {
    EXPECT_EQ(p.request.function(), OsFunction::DateToday);
    EXPECT_NE(std::get_if<OsNoArgs>(&p.request.args()), nullptr);
    return ExternalResult{ExternalResult::Return{TeskObject::date(TeskDate{2024, 2, 29})}};
  });
  auto out = h.run(kImport + "date.today().isoformat()");
  EXPECT_EQ(out.summary(), "ok '2024-02-29'");
  EXPECT_EQ(out.pauses.size(), 1u);
}

TEST(DateHost, BadArgumentsFailBeforeAnyPause) {
  // In now(None, None) each value would be accepted alone, so only the argument count can cause
  // that error.
  const std::pair<std::string, std::string> cases[] = {
      {"datetime.now(5)", "TypeError: tzinfo argument must be None or of a tzinfo subclass, not type 'int'"},
      {"datetime.now(None, None)", "TypeError: now() takes at most 1 argument (2 given)"},
      {"date.today(1)", "TypeError: date.today() takes no arguments (1 given)"},
      {"time.now()", "AttributeError: type object 'datetime.time' has no attribute 'now'"},
  };
  for (const auto& [call, expected] : cases) {
    RunHarness h;
    auto out = h.run(kImport + call);
    EXPECT_EQ(out.summary(), expected) << call;
    EXPECT_TRUE(out.pauses.empty()) << call;
  }
}

}  // namespace
}  // namespace jeq::interp
