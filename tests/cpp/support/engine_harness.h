// Runs whole programs in-process against a fixture workspace under
// "/workspace", as a run path serves them (support/engine_run.h), and
// audits the heap of every finished run for leaks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/bridge/engine_config.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"
#include "support/engine_fixture.h"
#include "support/engine_run.h"
#include "support/run_harness.h"

namespace jeq::engine::testing {

struct EngineReport {
  EngineRun run;
  std::unique_ptr<vfs::Overlay> overlay;

  // "ok <result>", "<Type>: <message>" for the program's exception, or
  // "failed <TeskError text>".
  std::string summary() const {
    if (run.failure && !run.failure->as<TeskError::Interpreter>()) return "failed " + run.failure->text();
    if (run.completed()) return "ok " + interp::testing::render_tesk(run.result);
    return exception_line(*run.raised());
  }
  std::string denials() const { return engine_denial_lines(run); }
  std::string diff() const { return engine_diff_lines(*overlay); }
};

class EngineHarness {
 public:
  EngineHarness() : config_(EngineConfig::make("/workspace")) {
    interp::install_builtins();
    interp::install_modules();
    interp::set_finished_heap_observer(interp::testing::audit_finished_heap);
  }
  ~EngineHarness() { interp::set_finished_heap_observer(nullptr); }

  FixtureTree& tree() { return tree_; }
  EngineConfig& config() { return config_; }

  // A fresh overlay over the tree for each run.
  EngineReport run(const std::string& source) {
    EngineReport report;
    report.overlay = std::make_unique<vfs::Overlay>(tree_.snapshot(blobs_));
    report.run = execute_in_process(source, *report.overlay, config_);
    return report;
  }

 private:
  std::shared_ptr<vfs::testing::MemoryBlobs> blobs_ = std::make_shared<vfs::testing::MemoryBlobs>();
  FixtureTree tree_;
  EngineConfig config_;
};

}  // namespace jeq::engine::testing
