// What the tools that touch more than one node share: preparing a tool's
// path with its protected-path questions, the pre-order walk below a
// directory, and the check made before a recursive removal. Walks keep an
// explicit stack, so a tree's depth is bounded only by memory and the
// directory-entry budget; every listing is charged, whole, before any of its
// children is looked at.
#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "base/result.h"
#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/usage.h"
#include "interp/value/os_call.h"
#include "policy/access.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// prepare_os_path, then each access kind in order; the first one a
// protected pattern covers ends the call with its denial.
Result<vfs::VPath, OsCallOutcome> prepare_tool_path(interp::OsFunction function, std::string_view text,
                                                    bool destination, std::initializer_list<policy::AccessKind> kinds,
                                                    const EngineConfig& config);

// Lists a directory and charges its children to the directory-entry budget;
// an overlay error is mapped with the directory's workspace-relative text.
Result<std::vector<vfs::VPath>, OsCallOutcome> list_and_charge(const vfs::VPath& dir, vfs::Overlay& overlay,
                                                               ExecutionUsage& usage);

// Whether a walk goes on after visiting an entry.
enum class WalkStep : uint8_t { Continue, Stop };
using WalkVisitor = std::function<Result<WalkStep, OsCallOutcome>(const vfs::VPath&, const vfs::NodeObservation&)>;

// Visits every entry below the directory `root` in pre-order, children in
// listing order; symbolic links are visited but never followed, the root
// itself is not visited. An entry denied Metadata is skipped whole; a
// directory denied ListDirectory is visited but not descended into.
Result<void, OsCallOutcome> walk_below(const vfs::VPath& root, vfs::Overlay& overlay, const EngineConfig& config,
                                       ExecutionUsage& usage, const WalkVisitor& visit);

// Before a directory is removed with everything below it: every directory
// of the subtree is asked Remove and ListDirectory, listed and charged, and
// every child is asked Remove; the first denial ends the check. Nothing is
// changed but the metadata and listing effects of the look.
Result<void, OsCallOutcome> check_recursive_removal(const vfs::VPath& dir, vfs::Overlay& overlay,
                                                    const EngineConfig& config, ExecutionUsage& usage);

}  // namespace jeq::engine
