// Whole programs through the built jeq-tesk-worker, and the worker's side of
// the protocol seen from the host.
#include <signal.h>
#include <sys/wait.h>

#include "support/tesk_render.h"
#include "worker/frame_io.h"
#include "worker_host_fixture.h"

namespace jeq::engine::testing {
namespace {

// Two routes lead to the worker. outcome() goes through pool_, so a run includes acquiring,
// executing and disposal; started() and next() drive a bare WorkerProcess, one request and one
// event at a time, for protocol states the pooled route would hide.
class RealWorkerTest : public WorkerHostTest {
 protected:
  RealWorkerTest() : pool_(std::make_unique<WorkerPool>(kTeskWorker)) {}

  // "ok <result>" or the failure's text.
  std::string outcome(std::string program, pid_t* pid = nullptr) {
    // run() replaces the fixture's overlay, so no program sees files an earlier outcome() wrote,
    // and overlay() afterwards shows only this run's changes.
    auto o = run(*pool_, std::move(program), pid);
    return o.completed() ? "ok " + interp::testing::render_tesk(o.result) : o.failure->text();
  }

  // A worker configured for a run, its execute request written.
  std::unique_ptr<WorkerProcess> started(const std::string& program) {
    auto w = WorkerProcess::start(kTeskWorker);
    if (!w.ok()) throw std::runtime_error(w.error().text());
    // The short-circuit keeps the order: execute is written only after configure has been
    // acknowledged. Failures throw because the ASSERT macros work only in functions that return
    // void.
    if (!(*w)->write_request(configure_request(config_), deadline_).ok() ||
        !(*w)->expect_ack(deadline_, "configure").ok() ||
        !(*w)->write_request(execute_request(program), deadline_).ok()) {
      throw std::runtime_error("worker did not start a run");
    }
    return std::move(*w);
  }
  // The next event's kind field and text: "2 jeq_read", "11 <message>", ...
  std::string next(WorkerProcess& w) {
    auto e = w.next_event(deadline_);
    // An error of the stream itself comes back as plain text too, so a test can compare a worker's
    // exit like any other event.
    if (!e.ok()) return e.error().text();
    if (const auto* f = e->as<FatalErrorEvent>()) return "fatal " + f->message;
    if (const auto* c = e->as<FunctionCallEvent>()) {
      // Kept so that a test can answer this call, or answer a different one on purpose.
      last_call_id_ = c->call_id;
      return "call " + c->name;
    }
    if (e->as<AckEvent>()) return "ack";
    if (const auto* c = e->as<CompleteEvent>()) {
      return "complete " + (c->value.object ? interp::testing::render_tesk(*c->value.object) : std::string("-"));
    }
    return "kind " + std::to_string(e->kind_field().value_or(0));
  }

  std::unique_ptr<WorkerPool> pool_;
  uint32_t last_call_id_ = 0;
  // Fixed once, when the fixture is built: the 10 seconds cover all the direct reads and writes of
  // one test together, not each of them.
  Deadline deadline_ = *Deadline::after({10, 0});
};

TEST_F(RealWorkerTest, ToolCallsAndTheProgramsOwnFailures) {
  EXPECT_EQ(outcome("jeq_write('a.txt', 'x')\njeq_read('a.txt')"), "ok 'x'");
  // Has to come before the next outcome(), which would put a fresh overlay in place of the one
  // holding a.txt.
  EXPECT_EQ(engine_diff_lines(overlay()), "diff create a.txt\n");
  const std::string syntax = outcome("1 +");
  EXPECT_TRUE(syntax.starts_with("Tesk Runtime failure:")) << syntax;
  // One byte past the limit of 16384. The text starts as a budget failure, unlike the syntax error
  // above, which is reported as the runtime's own.
  EXPECT_EQ(outcome("jeq_read('a' * 16385)"), "execution budget failure: path bytes limit exceeded: 16385 > 16384");
}

TEST_F(RealWorkerTest, APooledWorkerKeepsNothingOfTheLastRun) {
  pid_t first = 0;
  pid_t second = 0;
  EXPECT_EQ(outcome("x = 1\nx", &first), "ok 1");
  const std::string next = outcome("x", &second);
  EXPECT_TRUE(next.starts_with("Tesk Runtime failure: ")) << next;
  EXPECT_TRUE(next.ends_with("NameError: name 'x' is not defined")) << next;
  // The same process id shows that one process served both runs, so the NameError comes from
  // cleared state and not from a new worker.
  EXPECT_EQ(second, first);
}

TEST_F(RealWorkerTest, TheTimeLimitEndsTheProgramAndTheWorkerServesOn) {
  // The pair is seconds and nanoseconds: 100000000 ns is the 100ms that the failure's text ends
  // with.
  config_.budget.max_duration = {0, 100000000};
  pid_t first = 0;
  pid_t second = 0;
  const std::string timed_out = outcome("while True: pass", &first);
  EXPECT_TRUE(timed_out.starts_with("Tesk Runtime failure: ")) << timed_out;
  EXPECT_NE(timed_out.find("TimeoutError: time limit exceeded: "), std::string::npos) << timed_out;
  EXPECT_TRUE(timed_out.ends_with(" > 100ms")) << timed_out;
  EXPECT_EQ(outcome("2", &second), "ok 2");
  // An unchanged id means the endless loop was stopped inside the worker, which then went back to
  // the pool instead of being replaced.
  EXPECT_EQ(second, first);
}

TEST_F(RealWorkerTest, TheRunsMemoryBoundHoldsInTheWorker) {
  config_.budget.max_memory_bytes = 1000000;
  // The result's tree is refused where the in-process run refuses it.
  const std::string doubled = "a = [1]\ni = 0\nwhile i < 64:\n    a = [a, a]\n    i += 1\na";
  const std::string refused = outcome(doubled);
  EXPECT_TRUE(refused.starts_with("Tesk Runtime failure: MemoryError: memory limit exceeded: ")) << refused;
  EXPECT_TRUE(refused.ends_with(" bytes > 1000000 bytes")) << refused;
  const EngineRun in_process = execute_in_process(doubled, fresh_overlay(), config_);
  ASSERT_TRUE(in_process.failure.has_value());
  // The whole text is compared, byte count included, so both ways of running have to measure the
  // tree alike.
  EXPECT_EQ(refused, in_process.failure->text());
  // The arguments fit the room the heap leaves, but not with their frame too.
  const std::string call = outcome("s = 'x' * 400000\njeq_write('big.txt', s)");
  // The heap's 400000 bytes and as many for the arguments make 800000, under the bound; a further
  // 400000 for the frame would make 1200000.
  EXPECT_TRUE(call.starts_with("Tesk Runtime failure: MemoryError: memory limit exceeded: ")) << call;
  EXPECT_TRUE(call.ends_with(" bytes > 1000000 bytes")) << call;
  // An empty diff shows that the refused call never changed the overlay.
  EXPECT_EQ(engine_diff_lines(overlay()), "");
  // So may a result whose tree repeats what the heap shares.
  config_.budget.max_memory_bytes = 1500000;
  // On the heap the ten entries share one string of 100000 bytes; the tree repeats it, 1000000
  // bytes in all. That alone is below 1500000, so the refusal depends on counting more than the
  // tree.
  const std::string result = outcome("a = 'x' * 100000\n[a, a, a, a, a, a, a, a, a, a]");
  EXPECT_TRUE(result.starts_with("Tesk Runtime failure: MemoryError: memory limit exceeded: ")) << result;
  EXPECT_TRUE(result.ends_with(" bytes > 1500000 bytes")) << result;
}

TEST_F(RealWorkerTest, PrintedTextArrivesBeforeTheResult) {
  auto worker = pool_->acquire();
  ASSERT_TRUE(worker.ok());
  // Calling execute() directly, without run(), keeps this worker for the second program with no
  // reset in between.
  auto out = execute(**worker, "print('hi')\n41+1", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(out.completed()) << failure(out);
  EXPECT_EQ(out.printed, "hi\n");
  EXPECT_EQ(interp::testing::render_tesk(out.result), "42");
  // Two letters and the newline that print adds.
  EXPECT_EQ(out.counters.output_bytes, 3u);
  // The order of printed text is under test, not speed: a thread-checked
  // build on a loaded machine can take longer than the default second.
  config_.budget.max_duration = {30, 0};
  // timeout() is worked out from config_ at each call, so the longer limit above also lengthens
  // the host's own wait.
  auto many =
      execute(**worker, "i = 0\nwhile i < 20000:\n    print(i)\n    i += 1\n", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(many.completed()) << failure(many);
  std::string expected;
  // Consecutive numbers make a lost, repeated or reordered piece of output show in the comparison.
  for (int i = 0; i < 20000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(many.printed, expected);
}

TEST_F(RealWorkerTest, AResetEndsARunThatWaitsForTheHost) {
  auto w = started("jeq_read('a.txt')\n1");
  // No reply is written after this, so the reset below reaches a worker in the middle of a run.
  EXPECT_EQ(next(*w), "call jeq_read");
  ASSERT_TRUE(w->reset(timeout()).ok());
  // Completing with 3 on the same process shows that nothing of the dropped call is left to be
  // mistaken for this run's events.
  auto again = execute(*w, "3", fresh_overlay(), config_, timeout());
  ASSERT_TRUE(again.completed()) << failure(again);
  EXPECT_EQ(interp::testing::render_tesk(again.result), "3");
}

TEST_F(RealWorkerTest, RequestsOutOfTurnAreFatal) {
  auto unexpected_reply = started("1");
  // The run's end is read first; otherwise the next event would be this one and not the answer to
  // the stray reply.
  EXPECT_EQ(next(*unexpected_reply), "complete 1");
  ASSERT_TRUE(unexpected_reply->write_request(name_lookup_reply_request(), deadline_).ok());
  EXPECT_EQ(next(*unexpected_reply), "fatal unexpected name lookup reply request");
  // The fatal event is the worker's last. The following read finds the process gone, which the
  // host reports as a crash.
  EXPECT_EQ(next(*unexpected_reply), "Tesk worker Crashed failure: worker exited before a turn-ending event");

  auto wrong_call = started("jeq_read('a.txt')");
  EXPECT_EQ(next(*wrong_call), "call jeq_read");
  // The reply is well formed and a call really is waiting, so the id is the only thing wrong with
  // it.
  const uint32_t other = last_call_id_ + 1;
  auto reply = call_reply_request(other, FinishedCall(FinishedCall::Value{interp::TeskObject::none()}));
  ASSERT_TRUE(wrong_call->write_request(reply, deadline_).ok());
  EXPECT_EQ(next(*wrong_call), "fatal call reply for call " + std::to_string(other) + " while call " +
                                   std::to_string(last_call_id_) + " waits");

  // started() cannot be used here, since it configures the worker before it sends execute.
  auto unconfigured = WorkerProcess::start(kTeskWorker);
  ASSERT_TRUE(unconfigured.ok());
  ASSERT_TRUE((*unconfigured)->write_request(execute_request("1"), deadline_).ok());
  EXPECT_EQ(next(**unconfigured), "fatal execute request before configure");

  auto never_built = WorkerProcess::start(kTeskWorker);
  ASSERT_TRUE(never_built.ok());
  WorkerRequest texts;
  texts.kind = TextListRequest{{"a"}};
  ASSERT_TRUE((*never_built)->write_request(texts, deadline_).ok());
  // This worker is not configured either, yet the answer names the request's kind: an unsupported
  // kind is refused for itself.
  EXPECT_EQ(next(**never_built), "fatal unsupported request kind 2");
}

// The worker's own end, where its leak check runs: requests by hand, then
// the end of its input.
TEST_F(RealWorkerTest, TheEndOfItsInputEndsTheWorkerCleanly) {
  auto spawned = spawn_isolated(kTeskWorker, "subprocess", ChildInput::Pipe);
  ASSERT_TRUE(spawned.ok());
  // Plain copies of descriptors that spawned still owns; `in` must not be used once stdin_pipe is
  // reset below.
  const int in = spawned->stdin_pipe.get();
  const int out = spawned->stdout_pipe.get();
  auto send = [&](const WorkerRequest& q) {
    auto frame = encode_request_frame(q);
    // A failed ASSERT leaves only this lambda, not the test, which goes on to the next receive().
    ASSERT_TRUE(frame.ok());
    ASSERT_TRUE(worker::write_all(in, *frame));
  };
  worker::FrameInput events(out);
  auto receive = [&]() -> std::string {
    auto body = events.next();
    // A read error and the plain end of the stream give the same answer.
    if (!body.ok() || !*body) return "no event";
    auto e = ChildEvent::decode(**body);
    if (!e.ok()) return e.error().display();
    // The object is used without a null check, so a program sent here that completes has to end in
    // a value.
    if (const auto* c = e->as<CompleteEvent>()) return "complete " + interp::testing::render_tesk(*c->value.object);
    if (const auto* c = e->as<FunctionCallEvent>()) return "call " + c->name + " " + std::to_string(c->call_id);
    if (e->as<ErrorEvent>()) return "error";
    return "kind " + std::to_string(e->kind_field().value_or(0));
  };
  send(configure_request(config_));
  // receive() has no branch for acknowledgements, so the answer to configure shows as its kind
  // number; the reset further down gets the same one.
  EXPECT_EQ(receive(), "kind 10");
  send(execute_request("x = [c for c in 'abc']\nx"));
  EXPECT_EQ(receive(), "complete ['a', 'b', 'c']");
  // A failed program ends only its own run: the next execute is accepted without a new configure.
  send(execute_request("1 +"));
  EXPECT_EQ(receive(), "error");
  send(execute_request("jeq_read('a.txt') + '!'"));
  const std::string call = receive();
  ASSERT_TRUE(call.starts_with("call jeq_read ")) << call;
  // "call jeq_read " is 14 characters long, so the rest of the text is the call's id.
  const uint32_t id = static_cast<uint32_t>(std::stoul(call.substr(14)));
  send(call_reply_request(id, FinishedCall(FinishedCall::Value{interp::TeskObject::string("read")})));
  EXPECT_EQ(receive(), "complete 'read!'");
  // A run dropped while it waits for the host leaves nothing behind.
  send(execute_request("s = 'kept' * 1000\njeq_read(s)"));
  // 'kept' * 1000 is 4000 bytes, below the path limit of 16384, so the call does reach the host
  // while the string is still alive.
  EXPECT_TRUE(receive().starts_with("call jeq_read "));
  send(reset_request());
  EXPECT_EQ(receive(), "kind 10");
  // Closing the host's end of the pipe is what the worker sees as the end of its input.
  spawned->stdin_pipe.reset();
  EXPECT_EQ(receive(), "no event");
  spawned->process.wait();
  // In a build with leak checking, a leak found at exit makes the status non-zero, so this also
  // covers the run dropped above.
  EXPECT_TRUE(spawned->process.exited_successfully()) << "wait status " << spawned->process.status();
}

}  // namespace
}  // namespace jeq::engine::testing
