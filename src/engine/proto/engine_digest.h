// The digests that bind a run to the engine that executed it: the engine
// configuration (versions, virtual root, script name, budget, environment),
// and the same run in a worker process together with the worker timeout.
// The protected paths are not part of either.
#pragma once

#include "engine/bridge/engine_config.h"
#include "vfs/digest.h"

namespace jeq::engine {

vfs::Digest engine_config_digest(const EngineConfig& config);
// Derives the worker timeout itself: max_duration plus one second.
vfs::Digest subprocess_engine_digest(const EngineConfig& config);

// The timeout a run passes to its worker: max_duration plus one second, or
// 2^64 - 1 seconds and 999999999 nanoseconds when that does not fit.
interp::Duration worker_timeout(interp::Duration max_duration);

// The records the digests hash, for checking their framing.
Bytes engine_config_record(const EngineConfig& config);
Bytes subprocess_engine_record(const EngineConfig& config);

}  // namespace jeq::engine
