// The worker host tests' fixture: a temporary directory for fake workers
// (symbolic links to fake-worker, whose name picks its behaviour, and /bin/sh
// scripts), a fresh overlay per run, and runs through a pool with the
// disposal rule applied.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/proto/engine_digest.h"
#include "engine/worker_host/execute.h"
#include "support/engine_fixture.h"
#include "support/engine_run.h"

namespace jeq::engine::testing {

inline const std::string kFakeWorker = JEQ_FAKE_WORKER;
inline const std::string kTeskWorker = JEQ_TESK_WORKER;

class WorkerHostTest : public ::testing::Test {
 protected:
  WorkerHostTest() : config_(EngineConfig::make("/workspace")) {
    char pattern[] = "/tmp/jeq-worker-host-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
  }
  ~WorkerHostTest() override { std::filesystem::remove_all(dir_); }

  // The path of fake-worker started as `mode` ("good", "prints-16383", ...).
  std::string fake(const std::string& mode) {
    const auto link = dir_ / mode;
    if (!std::filesystem::exists(link)) std::filesystem::create_symlink(kFakeWorker, link);
    return link.string();
  }
  // An executable /bin/sh script with `body`.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = dir_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // A pool for `path` without the version check.
  static std::unique_ptr<WorkerPool> pool_of(const std::string& path) { return std::make_unique<WorkerPool>(path); }

  // A fresh overlay over the tree.
  vfs::Overlay& fresh_overlay() {
    overlay_ = std::make_unique<vfs::Overlay>(tree_.snapshot(blobs_));
    return *overlay_;
  }
  vfs::Overlay& overlay() { return *overlay_; }

  interp::Duration timeout() const { return worker_timeout(config_.budget.max_duration); }

  // One run as the run pipeline makes it: acquire, execute on a fresh
  // overlay, then reset and release or terminate. `pid` receives the worker's.
  RunRecord run(WorkerPool& pool, std::string program = "1", pid_t* pid = nullptr) {
    auto worker = pool.acquire();
    if (!worker.ok()) {
      RunRecord refused;
      refused.failure = worker.take_error();
      return refused;
    }
    if (pid) *pid = (*worker)->pid();
    auto outcome = execute(**worker, std::move(program), fresh_overlay(), config_, timeout());
    return dispose_worker(pool, std::move(*worker), std::move(outcome), timeout());
  }
  // One run through the run pipeline's own sequence, on a fresh overlay.
  RunRecord pooled(WorkerPool& pool, std::string program = "1") {
    return execute_pooled(pool, std::move(program), fresh_overlay(), config_, timeout());
  }
  // The process ids of the pool's idle workers, the top last.
  static std::vector<pid_t> idle_pids(WorkerPool& pool) {
    std::vector<pid_t> pids;
    auto held = pool.lock();
    if (held.ok()) {
      for (const auto& w : held->idle()) pids.push_back(w->pid());
    }
    return pids;
  }
  // The outcome's failure text, or "ok".
  static std::string failure(const RunRecord& o) { return o.completed() ? "ok" : o.failure->text(); }

  std::filesystem::path dir_;
  EngineConfig config_;
  FixtureTree tree_;
  std::shared_ptr<vfs::testing::MemoryBlobs> blobs_ = std::make_shared<vfs::testing::MemoryBlobs>();
  std::unique_ptr<vfs::Overlay> overlay_;
};

}  // namespace jeq::engine::testing
