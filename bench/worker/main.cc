// Ratios of runs in a pooled worker process against side-by-side baselines:
// a trivial program through a warm worker (acquire, execute, reset, release)
// against starting `python3 -c pass` and waiting for it; 10^4 jeq_read calls
// in a worker against the same program in-process; 10^5 prints likewise.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/bench.h"
#include "common/memory_blobs.h"
#include "engine/proto/engine_digest.h"
#include "engine/worker_host/execute.h"
#include "support/engine_run.h"
#include "vfs/snapshot.h"

extern char** environ;

using namespace jeq;
using namespace jeq::engine;
using bench::best_of;

namespace {

// A workspace holding a.txt (100 bytes).
vfs::SnapshotPtr workspace() {
  auto blobs = std::make_shared<bench::MemoryBlobs>();
  vfs::FileStamp root;
  root.kind = vfs::NodeKind::Directory;
  root.mode = 0755;
  vfs::SnapshotBuilder b(blobs, root);
  const std::string bytes(100, 'a');
  const vfs::Digest digest = blobs->write(as_bytes(bytes)).value();
  if (!b.insert(vfs::VPath::parse("a.txt").value(), vfs::SnapshotNode::new_stored_file(digest, bytes.size(), 0644))
           .ok()) {
    std::abort();
  }
  return std::move(b).finish().value();
}

struct WorkerRunner {
  std::unique_ptr<WorkerPool> pool;
  EngineConfig config = EngineConfig::make("/workspace");
  vfs::SnapshotPtr snapshot = workspace();

  // One whole run; false (with the text printed) when it failed.
  bool run(const std::string& program) {
    vfs::Overlay overlay(snapshot);
    const interp::Duration timeout = worker_timeout(config.budget.max_duration);
    const RunRecord out = execute_pooled(*pool, program, overlay, config, timeout);
    return out.completed() || failed(*out.failure);
  }
  static bool failed(const TeskError& e) {
    std::printf("  run failed: %s\n", e.text().c_str());
    return false;
  }
};

bool run_in_process(const EngineConfig& config, const vfs::SnapshotPtr& snapshot, const std::string& program) {
  vfs::Overlay overlay(snapshot);
  auto run = execute_in_process(program, overlay, config);
  if (run.failure) std::printf("  in-process run failed: %s\n", run.failure->text().c_str());
  return !run.failure;
}

void spawn_and_wait(const char* program, const char* flag, const char* code) {
  char* const argv[] = {const_cast<char*>(program), const_cast<char*>(flag), const_cast<char*>(code), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) std::abort();
  int status = 0;
  waitpid(pid, &status, 0);
}

// The ratio ours / base (or base / ours with `inverse`), with both times.
void report(const char* what, double ours, double base, bool inverse) {
  std::printf("%-62s %8.2fx  (%.3f ms against %.3f ms)\n", what, inverse ? base / ours : ours / base, ours * 1e3,
              base * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string worker = argc > 1 ? argv[1] : JEQ_TESK_WORKER;
  auto pool = check_worker_version(worker);
  if (!pool.ok()) {
    std::printf("%s\n", pool.error().text().c_str());
    return 1;
  }
  WorkerRunner w{std::move(*pool)};

  w.run("1");  // warm: one worker waits in the pool
  const double pooled = best_of(200, [&] { w.run("1"); });
  const double python = best_of(20, [] { spawn_and_wait("python3", "-c", "pass"); });
  report("trivial program: python3 -c pass / warm worker (target >= 150)", pooled, python, true);

  const std::string reads = "i = 0\nwhile i < 10000:\n    jeq_read('a.txt')\n    i += 1\n";
  if (w.run(reads) && run_in_process(w.config, w.snapshot, reads)) {
    const double in_worker = best_of(5, [&] { w.run(reads); });
    const double in_process = best_of(5, [&] { run_in_process(w.config, w.snapshot, reads); });
    report("10^4 jeq_read calls: pooled worker / in-process (target <= 4)", in_worker, in_process, false);
  }

  const std::string prints = "i = 0\nwhile i < 100000:\n    print(i)\n    i += 1\n";
  if (w.run(prints) && run_in_process(w.config, w.snapshot, prints)) {
    const double in_worker = best_of(5, [&] { w.run(prints); });
    const double in_process = best_of(5, [&] { run_in_process(w.config, w.snapshot, prints); });
    report("10^5 prints: pooled worker / in-process (target <= 2)", in_worker, in_process, false);
  }
  return 0;
}
