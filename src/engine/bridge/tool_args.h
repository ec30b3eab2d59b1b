// The argument binding every tool shares: positional values and keyword
// pairs against the tool's parameter list, and the accessors that read one
// parameter with its type rule. Values are read in place; nothing is copied.
// Every failure is a Python exception of the program (a Raise outcome).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/bridge/outcome.h"
#include "interp/value/tesk_object.h"

namespace jeq::engine {

class BoundToolArgs {
 public:
  BoundToolArgs(std::string_view tool, std::span<const interp::TeskObject> positional,
                std::span<const std::string_view> params)
      : tool_(tool), positional_(positional), params_(params) {}

  std::string_view tool() const { return tool_; }
  // The value given for a declared parameter, or null. Asking for a name the
  // tool did not declare is a broken invariant.
  const interp::TeskObject* get(std::string_view param) const;
  void set_keyword(std::string_view param, const interp::TeskObject* value) { keywords_.emplace_back(param, value); }

 private:
  std::string_view tool_;
  std::span<const interp::TeskObject> positional_;
  std::span<const std::string_view> params_;
  std::vector<std::pair<std::string_view, const interp::TeskObject*>> keywords_;
};

// Binds a call: at most one value per parameter, keywords naming declared
// parameters only. The keyword pairs must outlive the result.
Result<BoundToolArgs, OsCallOutcome> bind_tool_args(std::string_view tool,
                                                    std::span<const interp::TeskObject> positional,
                                                    std::span<const interp::TeskPair> keywords,
                                                    std::span<const std::string_view> params);

// A required str or Path: its text.
Result<std::string_view, OsCallOutcome> tool_arg_path(const BoundToolArgs& args, std::string_view param);
// An optional str or Path: its text, or `fallback`.
Result<std::string_view, OsCallOutcome> tool_arg_path_or(const BoundToolArgs& args, std::string_view param,
                                                         std::string_view fallback);
// A required str: its text.
Result<std::string_view, OsCallOutcome> tool_arg_str(const BoundToolArgs& args, std::string_view param);
// An optional non-negative int (a bool is not one).
Result<int64_t, OsCallOutcome> tool_arg_int(const BoundToolArgs& args, std::string_view param, int64_t fallback);
// An optional bool.
Result<bool, OsCallOutcome> tool_arg_bool(const BoundToolArgs& args, std::string_view param, bool fallback);

// The TypeError "{tool}() missing required argument {"param"}".
OsCallOutcome missing_tool_argument(std::string_view tool, std::string_view param);

}  // namespace jeq::engine
