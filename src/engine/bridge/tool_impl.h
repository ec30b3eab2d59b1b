// The tools of several steps each, called by the dispatcher after binding
// (glob binds its own arguments). Internal to the bridge.
#pragma once

#include <span>
#include <string_view>

#include "engine/bridge/call_host.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/tool_args.h"

namespace jeq::engine {

OsCallOutcome glob_tool(std::span<const interp::TeskObject> positional, std::span<const interp::TeskPair> keywords,
                        CallHost& host);
OsCallOutcome search_tool(const BoundToolArgs& args, std::string_view query, CallHost& host);
OsCallOutcome copy_tool(std::string_view source, std::string_view destination, bool recursive, bool overwrite,
                        CallHost& host);
OsCallOutcome patch_tool(std::string_view path, std::string_view old_text, std::string_view new_text, int64_t count,
                         CallHost& host);

// A result list with room for the smaller of `max_results` and 64 values.
std::vector<interp::TeskObject> result_list(int64_t max_results);

}  // namespace jeq::engine
