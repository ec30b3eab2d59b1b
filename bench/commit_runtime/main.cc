// The runtime's commit and recovery against the engine alone: approving and
// committing a 1,000-file preview against the durable protocol on its plan,
// and recovering a 10,000-operation commit stopped at its last done record
// against that commit's apply phase; and the time one open of a runtime
// takes on a workspace an earlier open set up.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "commit/driver.h"
#include "commit/plan.h"
#include "common/scratch.h"
#include "runtime/commit_seam.h"
#include "runtime/runtime.h"

namespace {

using namespace jeq;
using bench::must;
using bench::remove_tree;
using bench::temp_dir;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string program_writing(int files) {
  return "i = 0\nwhile i < " + std::to_string(files) + ":\n    jeq_write(f'f{i}', f'small file {i}')\n    i += 1\n";
}

struct Workspace {
  std::string path = temp_dir("ws");
  std::shared_ptr<runtime::TransactionRuntime> rt;

  Workspace() {
    auto config = runtime::assemble_runtime_config(path, std::nullopt, policy::PolicyProfile::Balanced, std::nullopt,
                                                   std::nullopt);
    rt = must(runtime::TransactionRuntime::open(std::move(config)), "open");
  }
  ~Workspace() {
    rt.reset();
    remove_tree(path);
  }

  // A previewed transaction writing `files` files, waiting for review.
  store::TransactionId preview(int files) const {
    const std::string code = program_writing(files);
    runtime::RunRequest request;
    request.code = code;
    request.intent = path;
    request.budget.max_os_calls = std::numeric_limits<uint64_t>::max();
    request.budget.max_duration = interp::Duration{120, 0};
    auto receipt = must(rt->run(request), "preview");
    if (receipt.state != store::TransactionState::PendingApproval) std::abort();
    return receipt.transaction;
  }
  void approve(const store::TransactionId& id) const {
    must(rt->approve(id, vfs::domain_digest("principal-v1", std::string_view("bench")), 0,
                     std::numeric_limits<uint64_t>::max()),
         "approve");
  }
};

// The runtime's approval and commit of a fresh preview.
double runtime_commit(int files) {
  Workspace w;
  const auto id = w.preview(files);
  auto t0 = Clock::now();
  w.approve(id);
  must(w.rt->commit(id, 1), "commit");
  return seconds_since(t0);
}

// The engine alone on the plan of the same preview in a twin workspace:
// its record moved to Revalidating by hand, the directory made, the
// protocol run.
double engine_commit(int files) {
  Workspace w;
  const auto id = w.preview(files);
  w.approve(id);
  auto artifact = must(w.rt->load_pending_artifact(id), "load");
  const commit::CommitLimits& lim = w.rt->workspace().limits;
  auto plan = must(commit::CommitPlan::build(artifact.diff.entries, artifact.write_dependencies, artifact.binding,
                                             lim.max_operations, lim.max_path_bytes),
                   "build");
  auto bytes = must(commit::CommitPlan::encode(plan), "encode");
  const store::TransactionStore& store = w.rt->store();
  must(store.reserve(id, 1), "reserve");
  must(store.transition(id, store::TransactionState::Reserved, store::TransactionState::Revalidating), "revalidating");
  auto lock = must(w.rt->runtime_directory().lock_exclusive(), "lock");
  auto t0 = Clock::now();
  auto tx =
      must(commit::create_transaction_workspace(w.rt->runtime_directory().transactions->get(), vfs::digest_hex(id)),
           "transaction directory");
  commit::CommitRequest r;
  r.capability = &w.rt->workspace();
  r.transaction_dir = tx.get();
  r.store = &store;
  r.transaction = id;
  r.plan = &plan;
  r.plan_bytes = ByteView(bytes.data(), bytes.size());
  r.reads = &artifact.read_dependencies;
  r.writes = &artifact.write_dependencies;
  r.blobs = &w.rt->blobs();
  must(commit::run_commit_protocol(r), "protocol");
  return seconds_since(t0);
}

// Stops a commit of `files` operations right after its last done record;
// returns its apply phase and the recovery that rolls it back.
std::pair<double, double> recover_stopped(int files) {
  Workspace w;
  const auto id = w.preview(files);
  w.approve(id);
  Clock::time_point first_intent{}, last_done{};
  const uint32_t last = static_cast<uint32_t>(files - 1);
  runtime::commit_seam::set_fault_hook([&](const commit::CommitFaultPoint& p) {
    using K = commit::CommitFaultPoint::Kind;
    if (p.kind == K::IntentSynced && p.index == 0) first_intent = Clock::now();
    if (p.kind == K::DoneSynced && p.index == last) {
      last_done = Clock::now();
      return true;
    }
    return false;
  });
  auto stopped = w.rt->commit(id, 1);
  runtime::commit_seam::clear_fault_hook();
  if (stopped.ok()) std::abort();
  auto t0 = Clock::now();
  auto report = must(w.rt->recover(), "recover");
  double recovery = seconds_since(t0);
  if (report.rolled_back != 1 || !report.conflicts.empty()) std::abort();
  return {std::chrono::duration<double>(last_done - first_intent).count(), recovery};
}

// The mean time of `opens` opens of a runtime on a workspace whose runtime
// directory, store and binding an earlier open made: what every host start
// pays before its first run.
double open_again(int opens) {
  Workspace w;
  auto t0 = Clock::now();
  for (int i = 0; i < opens; ++i) {
    auto config = runtime::assemble_runtime_config(w.path, std::nullopt, policy::PolicyProfile::Balanced, std::nullopt,
                                                   std::nullopt);
    auto rt = must(runtime::TransactionRuntime::open(std::move(config)), "open");
  }
  return seconds_since(t0) / opens;
}

}  // namespace

int main() {
  double runtime = 1e9, engine = 1e9, apply = 1e9, recovery = 1e9, open = 1e9;
  for (int round = 0; round < 3; ++round) {
    open = std::min(open, open_again(200));
    runtime = std::min(runtime, runtime_commit(1000));
    engine = std::min(engine, engine_commit(1000));
    auto [a, r] = recover_stopped(10000);
    // The ratio of one commit's own two phases.
    if (r / a < recovery / apply || round == 0) {
      apply = a;
      recovery = r;
    }
  }
  std::printf(
      "approve+commit a 1000-file preview: %.3f s; engine protocol alone on its plan: %.3f s; ratio %.2fx "
      "(target <= 1.3x)\n",
      runtime, engine, runtime / engine);
  std::printf(
      "recover a 10000-operation commit stopped at its last done record: %.3f s; its apply phase: %.3f s; "
      "ratio %.2fx (target <= 1.5x)\n",
      recovery, apply, recovery / apply);
  std::printf("open a runtime on a workspace an earlier open set up: %.3f ms\n", open * 1e3);
  return 0;
}
