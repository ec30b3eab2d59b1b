// What one OS call or tool call works against: the run's overlay, its
// configuration and its usage meter. Internal to the bridge.
#pragma once

#include <vector>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/paths.h"
#include "engine/bridge/usage.h"
#include "interp/value/tesk_object.h"
#include "vfs/overlay.h"

namespace jeq::engine {

struct CallHost {
  vfs::Overlay& overlay;
  const EngineConfig& config;
  ExecutionUsage& usage;

  // The path value by which the program sees a workspace path.
  interp::TeskObject path_value(const vfs::VPath& p) const {
    return interp::TeskObject::path(virtual_path_text(config.virtual_root, p));
  }
};

// One call as a run path serves it: counted against max_os_calls, run by
// `run` with the overlay's effect origin set to `origin` (and set back
// afterwards), and finished.
template <class F>
FinishedCall serve_counted(vfs::Overlay& overlay, vfs::EffectOrigin origin, ExecutionUsage& usage,
                           std::vector<DeniedAccess>& denials, F&& run) {
  if (auto over = usage.charge_os_call()) return FinishedCall(FinishedCall::Fail{TeskError::budget(*over)});
  const vfs::EffectOrigin previous = overlay.origin();
  overlay.set_origin(origin);
  OsCallOutcome outcome = run();
  overlay.set_origin(previous);
  return finish_os_call(std::move(outcome), usage, denials);
}

}  // namespace jeq::engine
