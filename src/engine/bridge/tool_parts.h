// The tools with Parts of their own, called by the dispatcher after binding
// (glob binds its own arguments). Internal to the bridge.
#pragma once

#include <span>
#include <string_view>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tool_args.h"
#include "engine/bridge/usage.h"
#include "vfs/overlay.h"

namespace jeq::engine {

// What one tool call works against.
struct ToolHost {
  vfs::Overlay& overlay;
  const EngineConfig& config;
  ExecutionUsage& usage;

  // The path value the program sees for a workspace path.
  interp::TeskObject path_value(const vfs::VPath& p) const;
};

OsCallOutcome glob_tool(std::span<const interp::TeskObject> positional, std::span<const interp::TeskPair> keywords,
                        ToolHost& host);
OsCallOutcome search_tool(const BoundToolArgs& args, std::string_view query, ToolHost& host);
OsCallOutcome copy_tool(std::string_view source, std::string_view destination, bool recursive, bool overwrite,
                        ToolHost& host);
OsCallOutcome patch_tool(std::string_view path, std::string_view old_text, std::string_view new_text, int64_t count,
                         ToolHost& host);

// A result list with room for the smaller of `max_results` and 64 values.
std::vector<interp::TeskObject> result_list(int64_t max_results);

}  // namespace jeq::engine
