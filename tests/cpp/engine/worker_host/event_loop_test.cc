// Runs against fake workers: the reader's failures as a run sees them, the
// event loop's answers to every kind of event, OS-call accounting and
// effect origins, and the deadlines of writes and receives.
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/tesk_render.h"
#include "worker_host_fixture.h"

namespace jeq::engine::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One scripted run: the mode that picks the fake worker's behaviour, the exact text the run ends
// with, and what becomes of the worker.
struct Case {
  const char* mode;
  std::string failure;  // "ok" for a completed run
  bool reused;          // the worker went back to the pool
};

// GoogleTest builds a new fixture object for each test, so a budget changed in config_ doesn't
// carry over to the next one.
class EventLoopTest : public WorkerHostTest {
 protected:
  // Each case gets its own pool, so the idle count afterwards speaks for that one run: 1 if its
  // worker came back, 0 if it was dropped.
  void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      auto pool = pool_of(fake(c.mode));
      EXPECT_EQ(failure(pooled(*pool)), c.failure) << c.mode;
      EXPECT_EQ(pool->idle_count(), c.reused ? 1u : 0u) << c.mode;
    }
  }
};

// None of these workers goes back to the pool, because after such a failure the host can't tell
// where in the exchange the worker stands.
TEST_F(EventLoopTest, ReaderFailures) {
  // The refusals come from different bounds. A prefix of 4294967295 (four FF bytes) is over the
  // 4292608 allowed for a whole frame. Other events are held to 1114112 bytes, which is 1 MiB plus
  // 64 KiB. An oversized print is reported as an exceeded output budget instead of a transport
  // failure. A fatal message is cut to 4096 bytes and ends in an ellipsis.
  check({
      {"close-after-ack", "Tesk worker Crashed failure: worker exited before a turn-ending event", false},
      {"partial-prefix",
       "Tesk worker Transport failure: worker exited during frame prefix: failed to fill whole buffer", false},
      {"huge-prefix",
       "Tesk worker Transport failure: worker frame of 4294967295 bytes exceeds request maximum of 4292608 bytes",
       false},
      {"lookup-over-cap",
       "Tesk worker Transport failure: worker event kind Some(4) has 1200008 wire bytes; request maximum is 1114112",
       false},
      {"kindless-over-cap",
       "Tesk worker Transport failure: worker event kind None has 1200004 wire bytes; request maximum is 1114112",
       false},
      {"print-over-cap", "execution budget failure: output bytes limit exceeded: 1114122 > 1048576", false},
      {"print-invalid-utf8",
       "Tesk worker Transport failure: worker frame decode failed: frame decode error: failed to decode Protobuf "
       "message: Print.text: ChildEvent.kind: invalid string value: data is not UTF-8 encoded",
       false},
      {"print-before-ack", "Tesk worker Protocol failure: unexpected child response to configure", false},
      {"fatal-at-configure", "Tesk worker Crashed failure: " + std::string(4096, 'e') + "\xE2\x80\xA6", false},
  });
}

// What decides reuse is whether the worker kept to the protocol and the budget. An unsupported
// function or future ends the run with an error, yet the worker is still in step and returns to
// the pool. A malformed or unexpected event, or too much output, costs the worker.
TEST_F(EventLoopTest, AnswersByEventKind) {
  // The output limit is inclusive: 1048576 bytes pass and 1048586 do not.
  check({
      {"prints-16383", "ok", true},
      {"prints-16384", "Tesk worker Protocol failure: worker event limit exceeded", false},
      {"print-stream-2", "Tesk worker Protocol failure: child emitted an unsupported print stream", false},
      {"output-1048576", "ok", true},
      {"output-1048586", "execution budget failure: output bytes limit exceeded: 1048586 > 1048576", false},
      {"call-foo", "unsupported Tesk external function call: foo", true},
      {"call-object-id", "unsupported Tesk external function call: jeq_read", true},
      {"resolve-futures", "unsupported Tesk future resolution", true},
      {"name-lookup", "ok", true},
      {"os-call-no-arm", "Tesk worker Protocol failure: OS call has no typed arm", false},
      {"open-r-plus", "Tesk worker Protocol failure: invalid file mode r+", false},
      {"getenv-no-default", "Tesk worker Protocol failure: missing required field Getenv.default", false},
      {"complete-no-value", "Tesk worker Protocol failure: complete event has no value", false},
      {"complete-kindless", "Tesk worker Protocol failure: missing required field TeskObject.kind", false},
      {"ack-mid-run", "Tesk worker Protocol failure: unexpected child event during execution", false},
  });
}

TEST_F(EventLoopTest, OutputIsCollectedInOrder) {
  auto pool = pool_of(fake("output-1048576"));
  auto worker = pool->acquire();
  ASSERT_TRUE(worker.ok());
  auto out = execute(**worker, "1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(out.completed()) << failure(out);
  EXPECT_EQ(out.printed, std::string(1048576, 'o'));
  EXPECT_EQ(out.counters.output_bytes, 1048576u);

  // The fake's mode is fixed when its pool is made, so another behaviour needs another pool.
  auto lookup = pool_of(fake("name-lookup"));
  auto answered = lookup->acquire();
  ASSERT_TRUE(answered.ok());
  auto result = execute(**answered, "1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(result.completed());
  EXPECT_EQ(interp::testing::render_tesk(result.result), "True");  // the lookup was answered "not defined"
}

TEST_F(EventLoopTest, ConfigureCarriesTheBudgetsDuration) {
  // The budget is set before the worker is configured, since the configure request carries it: two
  // seconds arrive as 2000000 microseconds.
  config_.budget.max_duration = {2, 0};
  auto pool = pool_of(fake("echo-duration"));
  auto worker = pool->acquire();
  ASSERT_TRUE(worker.ok());
  auto out = execute(**worker, "1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(out.completed()) << failure(out);
  EXPECT_EQ(interp::testing::render_tesk(out.result), "2000000");
  // The host waits one second longer than the budget, which leaves the worker time to report its
  // own limit first.
  EXPECT_EQ(timeout(), (interp::Duration{3, 0}));
}

// The origins of the overlay's effects, runs of one origin shown once.
std::vector<vfs::EffectOrigin> origin_runs(const vfs::Overlay& overlay) {
  std::vector<vfs::EffectOrigin> out;
  for (const auto& e : overlay.effects()) {
    // Only neighbours are merged: A A B A gives A B A, so a return to an earlier origin stays
    // visible.
    if (out.empty() || out.back() != e.origin) out.push_back(e.origin);
  }
  return out;
}

TEST_F(EventLoopTest, CallsAreCountedTogetherAndCarryTheirOrigin) {
  using vfs::EffectOrigin;
  auto pool = pool_of(fake("calls"));
  auto worker = pool->acquire();
  ASSERT_TRUE(worker.ok());
  auto out = execute(**worker, "1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(out.completed()) << failure(out);
  EXPECT_EQ(interp::testing::render_tesk(out.result), "4");
  EXPECT_EQ(out.counters.os_calls, 4u);
  // Four calls and four alternating runs: OS calls and tool calls share one counter, and the
  // effects of each bear the origin of the call that made them.
  EXPECT_EQ(origin_runs(overlay()), (std::vector<EffectOrigin>{EffectOrigin::TeskOsCall, EffectOrigin::TeskToolCall,
                                                               EffectOrigin::TeskOsCall, EffectOrigin::TeskToolCall}));
  // The origin is switched only for the length of a call and is back at its default once the run
  // ends. The check further down shows the same after a failed run.
  EXPECT_EQ(overlay().origin(), EffectOrigin::VirtualFs);

  // One call over the limit is refused before it does anything.
  config_.budget.max_os_calls = 3;
  EXPECT_EQ(failure(run(*pool)), "execution budget failure: OS calls limit exceeded: 4 > 3");
  // Three files exist and a fourth effect is missing, so the count is checked before the call is
  // carried out and earlier effects are kept.
  EXPECT_EQ(engine_diff_lines(overlay()), "diff create a.txt\ndiff create b.txt\ndiff create c.txt\n");
  EXPECT_EQ(overlay().origin(), EffectOrigin::VirtualFs);
  // The first worker is still held by the variable above, and the one whose run failed was
  // dropped, so nothing is idle.
  EXPECT_EQ(pool->idle_count(), 0u);
}

TEST_F(EventLoopTest, AWriteToAWorkerThatStoppedReadingEndsAtTheDeadline) {
  // The second part is in nanoseconds: 200000000 is 0.2 s. With the extra second of the host's
  // timeout the deadline falls at 1.2 s, the lower bound checked below.
  config_.budget.max_duration = {0, 200000000};
  auto pool = pool_of(fake("ack-then-stall"));
  pid_t pid = 0;
  const auto start = Clock::now();
  // The source is far larger than a pipe's usual 64 KiB buffer, so the write blocks once the fake
  // stops reading, and only the deadline can end it.
  EXPECT_EQ(failure(run(*pool, std::string(1048000, '#'), &pid)),
            "Tesk worker Timeout failure: worker wall-clock deadline exceeded");
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1200ms);
  EXPECT_LT(took, 5s);
  // Signal 0 sends nothing and only asks whether the process exists. A killed child that nobody
  // waited for would still be found, so ESRCH means it was reaped too.
  EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH);
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. That the
// test goes on and sees error 32 (EPIPE) shows that the host turns it into an ordinary failure.
TEST_F(EventLoopTest, AWorkerThatDiedIsATransportFailureNotASignal) {
  auto worker = WorkerProcess::start(fake("ack-then-exit"));
  ASSERT_TRUE(worker.ok());
  // One deadline serves both halves of the test, so together they have to finish within five
  // seconds.
  const Deadline deadline = *Deadline::after({5, 0});
  ASSERT_TRUE((*worker)->write_request(configure_request(config_), deadline).ok());
  ASSERT_TRUE((*worker)->expect_ack(deadline, "configure").ok());
  // The end of its output shows it is gone; a write now meets a closed pipe.
  auto ended = (*worker)->next_event(deadline);
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error().text(), "Tesk worker Crashed failure: worker exited before a turn-ending event");
  auto written = (*worker)->write_request(execute_request(std::string(1 << 20, '#')), deadline);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().text(), "Tesk worker Transport failure: frame I/O error: Broken pipe (os error 32)");

  // Killed while the host writes to it.
  auto stalled = WorkerProcess::start(fake("ack-then-stall"));
  ASSERT_TRUE(stalled.ok());
  ASSERT_TRUE((*stalled)->write_request(configure_request(config_), deadline).ok());
  ASSERT_TRUE((*stalled)->expect_ack(deadline, "configure").ok());
  const pid_t pid = (*stalled)->pid();
  // The delay lets the write below fill the pipe and block first, so the kill meets a write in
  // progress.
  std::thread killer([pid] {
    std::this_thread::sleep_for(100ms);
    ::kill(pid, SIGKILL);
  });
  auto blocked = (*stalled)->write_request(execute_request(std::string(1 << 20, '#')), deadline);
  // The thread is joined before the assertions: a failing ASSERT returns at once, and destroying a
  // joinable std::thread ends the program.
  killer.join();
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().text(), "Tesk worker Transport failure: frame I/O error: Broken pipe (os error 32)");
}

TEST_F(EventLoopTest, RunsOnWorkersThatDieAtOnceEndAsTransportOrCrashed) {
  // Whether the execute request meets the closed pipe or the end of the
  // stream comes first is a race; either way the host lives on.
  auto pool = pool_of(fake("ack-then-exit"));
  // Repeating the run gives both outcomes of the race a chance to occur. Each round needs a new
  // worker, as the last one is dead.
  for (int i = 0; i < 20; ++i) {
    const std::string text = failure(run(*pool, std::string(1 << 20, '#')));
    EXPECT_TRUE(text == "Tesk worker Transport failure: frame I/O error: Broken pipe (os error 32)" ||
                text == "Tesk worker Crashed failure: worker exited before a turn-ending event")
        << text;
  }
}

TEST_F(EventLoopTest, APassedDeadlineKillsEvenWithAnEventWaiting) {
  auto worker = WorkerProcess::start(fake("good"));
  ASSERT_TRUE(worker.ok());
  ASSERT_TRUE((*worker)->write_request(configure_request(config_), *Deadline::after({5, 0})).ok());
  // Until the acknowledgement waits in the channel: a fixed sleep is too
  // short on a loaded machine.
  for (int i = 0; i < 500 && (*worker)->ready_for_run(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE((*worker)->ready_for_run());
  // The deadline is checked ahead of the channel. Were the waiting event handed out first, a
  // worker that keeps sending could run past its time.
  auto late = (*worker)->next_event(Deadline::now());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "Tesk worker Timeout failure: worker wall-clock deadline exceeded");
  // The event was there; after it the stream of the killed worker ends.
  auto waiting = (*worker)->next_event(*Deadline::after({5, 0}));
  ASSERT_TRUE(waiting.ok());
  EXPECT_NE(waiting->as<AckEvent>(), nullptr);
  auto after = (*worker)->next_event(*Deadline::after({5, 0}));
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "Tesk worker Crashed failure: worker exited before a turn-ending event");
}

}  // namespace
}  // namespace jeq::engine::testing
