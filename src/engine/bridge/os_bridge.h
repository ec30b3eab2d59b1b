// The host's answers to the interpreter's OS calls, against the run's
// overlay. Every call checks, in this order: the path-bytes limit, the
// resolution of its path, the protected-path questions, the budget charges
// and then the overlay operation, so a refused or denied call records no
// effect (writes charge their bytes first, and charges are never refunded).
// One run's calls are served one at a time by the thread that drives it.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/usage.h"
#include "interp/value/os_call.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// Performs one OS call. It never ends the run itself: a violated limit is an
// outcome like any other, sorted by finish_os_call.
OsCallOutcome execute_os_call(const interp::OsFunctionCall& call, vfs::Overlay& overlay, const EngineConfig& config,
                              ExecutionUsage& usage);

// The read step of read_text and read_bytes: the path, the ReadContent
// question, a file (links are not followed), the read charges, the bytes.
Result<Bytes, OsCallOutcome> read_guarded_file(interp::OsFunction function, std::string_view text,
                                               vfs::Overlay& overlay, const EngineConfig& config,
                                               ExecutionUsage& usage);
// Creates or replaces the file with `data`, after the WriteContent and
// Create questions.
Result<void, OsCallOutcome> write_guarded_file(interp::OsFunction function, std::string_view text, ByteView data,
                                               vfs::Overlay& overlay, const EngineConfig& config);
// Appends `data`, creating a missing file; the old content counts as read.
Result<void, OsCallOutcome> append_guarded_file(interp::OsFunction function, std::string_view text, ByteView data,
                                                vfs::Overlay& overlay, const EngineConfig& config,
                                                ExecutionUsage& usage);

// One OS call as a run path serves it: counted against max_os_calls, run
// with the overlay's origin set to the OS-call origin, and finished.
FinishedCall serve_os_call(const interp::OsFunctionCall& call, vfs::Overlay& overlay, const EngineConfig& config,
                           ExecutionUsage& usage, std::vector<DeniedAccess>& denials);

}  // namespace jeq::engine
