// The host's side of the ten agent tools: a call of a tool leaves the
// interpreter as an external function call and is answered here against
// the run's overlay, with the same limits, protected-path questions and
// CPython-worded errors as the OS calls. A tool call is one call for
// max_os_calls however many steps it takes.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tool_table.h"
#include "engine/bridge/usage.h"
#include "interp/value/tesk_object.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// Runs the tool `name` with the call's positional values and keyword pairs.
// A name that is not a tool's raises RuntimeError "unknown JEQ Tesk tool: {}".
OsCallOutcome dispatch_tool_call(std::string_view name, std::span<const interp::TeskObject> positional,
                                 std::span<const interp::TeskPair> keywords, vfs::Overlay& overlay,
                                 const EngineConfig& config, ExecutionUsage& usage);

// One external function call as a run path serves it: a name that is not a
// tool's ends the run with the unsupported "external function call" naming
// it; a tool is counted against max_os_calls, run with the overlay's origin
// set to the tool-call origin, and finished.
FinishedCall serve_tool_call(std::string_view name, std::span<const interp::TeskObject> positional,
                             std::span<const interp::TeskPair> keywords, vfs::Overlay& overlay,
                             const EngineConfig& config, ExecutionUsage& usage, std::vector<DeniedAccess>& denials);

}  // namespace jeq::engine
