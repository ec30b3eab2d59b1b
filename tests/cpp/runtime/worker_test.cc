// Runs in a worker process, against the built jeq-tesk-worker.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/runtime_fixture.h"
#include "support/tesk_render.h"

namespace jeq::runtime::testing {
namespace {

using store::TransactionState;

std::string result_of(const store::TransactionReceipt& r) { return interp::testing::render_tesk(r.result); }

// The process id of the most recently released idle worker, or -1.
pid_t top_idle_pid(engine::WorkerPool& pool) {
  // The lock is held until the return, so the list cannot change between the check for empty and
  // the read of its last entry.
  auto lock = pool.lock();
  if (!lock.ok() || lock->idle().empty()) return -1;
  return lock->idle().back()->pid();
}

// A worker that reports the wrong version and a path that does not exist both fail the open
// itself, before any program runs. Without a path the runtime opens with no pool.
TEST(RuntimeWorker, TheWorkerIsCheckedWhenTheRuntimeOpens) {
  RuntimeFixture f;
  const std::string script = f.ws.at("old-worker");
  {
    // The stream is closed by the end of this block: the script must be written out in full, and
    // not be open for writing, when it is executed.
    std::ofstream out(script);
    out << "#!/bin/sh\necho 0.0.21\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  f.config.worker_path = script;
  auto old = TransactionRuntime::open(f.config);
  ASSERT_FALSE(old.ok());
  EXPECT_EQ(old.error().kind(), 3);
  EXPECT_EQ(old.error().text(), "Tesk worker Spawn failure: worker must report exact Tesk 0.0.22; got \"0.0.21\"");

  f.config.worker_path = f.ws.at("missing");
  auto missing = TransactionRuntime::open(f.config);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), 3);
  // Only the start of the message is compared, as what follows the path is the reason for the
  // failure.
  EXPECT_EQ(missing.error().text().rfind("Tesk worker Spawn failure: cannot inspect " + f.ws.at("missing") + ": ", 0),
            0u)
      << missing.error().text();

  f.config.worker_path.reset();
  EXPECT_FALSE(f.open().has_worker());
  EXPECT_EQ(f.runtime->worker_pool(), nullptr);
}

// Two fixtures with separate workspaces run the same program, one in process and one in a worker.
// Diff, output, result and counters must agree, so a caller cannot tell from them where it ran.
TEST(RuntimeWorker, AWorkerRunMatchesTheSameRunInProcess) {
  RuntimeFixture local;
  local.open();
  RuntimeFixture remote;
  remote.config.worker_path = JEQ_TESK_WORKER;
  remote.open();
  ASSERT_TRUE(remote.runtime->has_worker());
  auto here = local.run("jeq_write('a.txt', 'hi')", "both");
  auto there = remote.run("jeq_write('a.txt', 'hi')", "both");
  ASSERT_TRUE(here.ok()) << here.error().text();
  ASSERT_TRUE(there.ok()) << there.error().text();
  EXPECT_EQ(there->diff, here->diff);
  EXPECT_EQ(there->stdout_text, here->stdout_text);
  EXPECT_EQ(result_of(*there), result_of(*here));
  EXPECT_EQ(there->counters, here->counters);
  EXPECT_EQ(there->state, TransactionState::AutoApproved);
  EXPECT_EQ(remote.runtime->config_record(remote.budget).size(), 223u);
}

TEST(RuntimeWorker, TheEngineIsBoundIntoTheTransaction) {
  RuntimeFixture f;
  f.open();
  auto here = f.run("1 + 1", "same");
  ASSERT_TRUE(here.ok());
  // The copy keeps the same workspace and changes only the worker path. The base snapshot
  // therefore stays equal, while the transaction id must not.
  RuntimeConfig config = f.config;
  config.worker_path = JEQ_TESK_WORKER;
  auto remote = TransactionRuntime::open(config);
  ASSERT_TRUE(remote.ok()) << remote.error().text();
  RunRequest request;
  request.code = "1 + 1";
  request.intent = "same";
  auto there = (*remote)->run(request);
  ASSERT_TRUE(there.ok()) << there.error().text();
  EXPECT_EQ(there->base_snapshot, here->base_snapshot);
  EXPECT_NE(there->transaction, here->transaction);
}

TEST(RuntimeWorker, WorkersArePooledAfterTheProgramsOwnFailuresOnly) {
  RuntimeFixture f;
  f.config.worker_path = JEQ_TESK_WORKER;
  f.open();
  engine::WorkerPool& pool = *f.runtime->worker_pool();
  ASSERT_TRUE(f.run("1", "first").ok());
  ASSERT_EQ(pool.idle_count(), 1u);
  // The pid identifies the worker: seeing it again after a later run shows that the same process
  // was reused and not replaced by a fresh one.
  const pid_t pid = top_idle_pid(pool);

  // An exception is the program's own failure: the worker goes back to the pool and serves the
  // next run.
  auto failed = f.run("1/0", "raises");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), 3);
  EXPECT_EQ(failed.error().text().rfind("Tesk Runtime failure: Traceback (most recent call last):\n", 0), 0u);
  EXPECT_EQ(pool.idle_count(), 1u);
  EXPECT_EQ(top_idle_pid(pool), pid);
  // A compile failure happens in the worker, as part of its run.
  auto syntax = f.run("x = (", "syntax");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().text().rfind("Tesk Runtime failure: ", 0), 0u) << syntax.error().text();
  ASSERT_TRUE(f.run("2", "again").ok());
  EXPECT_EQ(top_idle_pid(pool), pid);

  // With a limit of 0 the first OS call already exceeds it, hence "1 > 0". This time the worker is
  // not put back, and the pool is left empty.
  f.budget.max_os_calls = 0;
  auto refused = f.run("jeq_write('a.txt', 'hi')", "over budget");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "execution budget failure: OS calls limit exceeded: 1 > 0");
  EXPECT_EQ(pool.idle_count(), 0u);
  // The two previews come from the programs "1" and "2"; the three failed runs left none.
  EXPECT_EQ(f.previews(), 2u);
  EXPECT_TRUE(f.lock_is_free());
}

// A program whose result nests `levels` deep: 0 inside levels - 1 wrappings,
// each of the kind `wrap` picks for its round.
std::string nested_program(int levels, std::string_view wrap) {
  // The wrap text is the indented body of wrap(v, i) and must end in a newline. The 0 counts as a
  // level: 3 levels with the list body loop over range(2) and give [[0]]. P and C are there for
  // the bodies that need a named tuple or an instance.
  return "from collections import namedtuple\nP = namedtuple('P', 'a')\nclass C:\n    pass\n"
         "def wrap(v, i):\n" +
         std::string(wrap) + "v = 0\nfor i in range(" + std::to_string(levels - 1) + "):\n    v = wrap(v, i)\nv\n";
}

TEST(RuntimeWorker, ResultsWithinTheDepthLimitCrossAndDeeperOnesAreRefused) {
  RuntimeFixture local;
  local.open();
  RuntimeFixture remote;
  remote.config.worker_path = JEQ_TESK_WORKER;
  remote.open();
  // The frozenset shape alternates with tuples, and the mixed one goes through six kinds by i % 6,
  // ending with an instance that holds the value in an attribute.
  const std::pair<const char*, std::string_view> shapes[] = {
      {"list", "    return [v]\n"},
      {"tuple", "    return (v,)\n"},
      {"dict", "    return {'k': v}\n"},
      {"frozenset", "    return frozenset([v]) if i % 2 else (v,)\n"},
      {"mixed",
       "    k = i % 6\n"
       "    if k == 0:\n        return [v]\n"
       "    if k == 1:\n        return (v,)\n"
       "    if k == 2:\n        return {'k': v}\n"
       "    if k == 3:\n        return P(v)\n"
       "    if k == 4:\n        return {i: v}\n"
       "    o = C()\n    o.a = v\n    return o\n"},
  };
  for (const auto& [name, wrap] : shapes) {
    // 200 is the deepest result allowed, 199 wrappings around the 0; 201 below is the first one
    // refused.
    for (int levels : {150, 200}) {
      const std::string code = nested_program(levels, wrap);
      auto here = local.run(code, "deep");
      auto there = remote.run(code, "deep");
      ASSERT_TRUE(here.ok()) << name << " " << levels << ": " << here.error().text();
      ASSERT_TRUE(there.ok()) << name << " " << levels << ": " << there.error().text().substr(0, 300);
      EXPECT_EQ(result_of(*there), result_of(*here)) << name << " " << levels;
      EXPECT_EQ(there->counters, here->counters) << name << " " << levels;
    }
    // All three depths give the same text, "201 > 200", even 900: the depth reported is the first
    // one past the limit, not the full depth of the result.
    for (int levels : {201, 202, 900}) {
      const std::string code = nested_program(levels, wrap);
      // Both runtimes must refuse with the same kind and text, so the limit does not depend on
      // where the program ran.
      for (RuntimeFixture* f : {&local, &remote}) {
        auto r = f->run(code, "too deep");
        ASSERT_FALSE(r.ok()) << name << " " << levels;
        EXPECT_EQ(r.error().kind(), 9) << name << " " << levels;
        EXPECT_EQ(r.error().text(), "Python result depth exceeds converter limit: 201 > 200")
            << name << " " << levels << " " << (f == &remote ? "worker" : "in process");
      }
    }
  }
  // The worker that carried the deepest results is pooled again.
  EXPECT_EQ(remote.runtime->worker_pool()->idle_count(), 1u);
}

}  // namespace
}  // namespace jeq::runtime::testing
