// Reports of whole programs run in-process (engine/bridge/in_process.h), as
// the engine tests and tesk-dev print them. Free of the test framework.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/bridge/admission.h"
#include "engine/bridge/in_process.h"
#include "interp/vm/run.h"
#include "policy/access.h"
#include "support/tesk_render.h"
#include "vfs/overlay.h"

namespace jeq::engine::testing {

using EngineRun = RunRecord;

// "<Type>: <message>", or the type alone without a message.
inline std::string exception_line(const interp::TeskException& e) {
  std::string out(interp::exc_type_name(e.exc_type));
  if (e.message) out += ": " + *e.message;
  return out;
}

// A raised exception as tesk-dev reports it: the traceback frames, then
// "error <Type>: <message>".
inline std::string exception_report(const interp::TeskException& e) {
  std::string out;
  for (const interp::StackFrame& f : e.traceback) interp::write_traceback_frame(f, out);
  if (!out.empty()) out = "Traceback (most recent call last):\n" + out;
  return out + "error " + exception_line(e) + "\n";
}

// The first line of a run's report: "ok <result>"; the traceback and
// "error <Type>: <message>" for the program's own exception; or
// "failed <text>" when anything else ended the run.
inline std::string engine_outcome_text(const EngineRun& run) {
  if (run.failure && !run.failure->as<TeskError::Interpreter>()) return "failed " + run.failure->text() + "\n";
  if (run.completed()) return "ok " + interp::testing::render_tesk(run.result) + "\n";
  return exception_report(*run.raised());
}

// "denied <path> <pattern> <access>" for each denial.
inline std::string engine_denial_lines(const EngineRun& run) {
  std::string out;
  for (const DeniedAccess& d : run.denials)
    out += "denied " + d.path + " " + d.pattern + " " + std::string(policy::access_kind_name(d.access)) + "\n";
  return out;
}

// "diff <kind> <path>" for each entry of the canonical diff.
inline std::string engine_diff_lines(const vfs::Overlay& overlay) {
  auto diff = overlay.canonical_diff();
  if (!diff.ok()) return "diff failed: " + diff.error().text() + "\n";
  std::string out;
  for (const vfs::DiffEntry& e : diff->entries)
    out += "diff " + std::string(vfs::diff_kind_text(e.kind)) + " " + e.path.text() + "\n";
  return out;
}

}  // namespace jeq::engine::testing
