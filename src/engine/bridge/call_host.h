// What one OS call or tool call works against: the run's overlay, its
// configuration and its usage meter. Internal to the bridge.
#pragma once

#include "engine/bridge/engine_config.h"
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

}  // namespace jeq::engine
