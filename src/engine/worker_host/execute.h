// One run in a worker process: configure it with the run's budget, hand it
// the program and the tools, then answer its events until its turn ends.
// Printed text is collected, tool calls and OS calls are served against the
// run's overlay (counted together against max_os_calls, each with its
// effect origin), name lookups are answered as not defined, and the turn
// ends with the result, the program's exception, or a failure. Runs on the
// run's thread, which holds the worker and the overlay for the whole call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/run_record.h"
#include "engine/proto/conversion_error.h"
#include "engine/proto/event.h"
#include "engine/worker_host/worker_pool.h"
#include "engine/worker_host/worker_process.h"
#include "vfs/overlay.h"

namespace jeq::engine {

inline constexpr uint64_t kMaxTurnEvents = 16384;

// Runs `program` (already within max_program_bytes) under `config`'s budget;
// the host's deadline is now + `timeout` for configure and every event.
RunRecord execute(WorkerProcess& worker, std::string program, vfs::Overlay& overlay, const EngineConfig& config,
                  interp::Duration timeout);

// One run as the run pipeline makes it: a worker taken from `pool` runs
// `program` as `execute` does and is then disposed of as `dispose_worker`
// says. A worker found gone before it took any byte of the program (its
// input closed, or its output ended before it acknowledged the
// configuration) saw nothing of the run: it is terminated and a newly
// started worker runs the program in its place, under the same deadline;
// this happens once per run. A worker that may have taken some of the
// program is never replaced, so no program runs twice.
RunRecord execute_pooled(WorkerPool& pool, std::string program, vfs::Overlay& overlay, const EngineConfig& config,
                         interp::Duration timeout);

// The OS call an OsCall event's member stands for.
Result<interp::OsFunctionCall, ConversionError> os_call_from_member(OsCallMember member);

// What becomes of the worker after `execute`: after a result, the program's
// own failure or an unsupported request it is reset (under a fresh deadline
// of `timeout`) and released to the pool, or terminated when the reset
// fails; after any other failure it is terminated. The run's record stands,
// unless the pool's release fails, whose failure replaces the run's outcome.
RunRecord dispose_worker(WorkerPool& pool, std::unique_ptr<WorkerProcess> worker, RunRecord run,
                         interp::Duration timeout);

}  // namespace jeq::engine
