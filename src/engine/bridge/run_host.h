// The host's side of one run, whichever way the run executes: the requests
// it serves against the run's overlay and budget, and the record of what
// the run produced. The in-process run answers its pauses through it and
// the worker host answers a worker's events through it, so the two modes
// serve alike: no name is defined; a call of a tool is served and any other
// function call, a host object's method among them, ends the run as
// unsupported, as does a wait for futures; OS calls and tool calls are
// counted together against max_os_calls; printed text is kept up to the
// output limit; a result is kept once its size passes max_result_bytes.
// Used by the thread that drives the run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "engine/bridge/engine_config.h"
#include "engine/bridge/outcome.h"
#include "engine/bridge/run_record.h"
#include "engine/bridge/usage.h"
#include "interp/value/os_call.h"
#include "interp/value/tesk_object.h"
#include "vfs/overlay.h"

namespace jeq::engine {

class RunHost {
 public:
  RunHost(vfs::Overlay& overlay, const EngineConfig& config)
      : overlay_(overlay), config_(config), usage_(config.budget) {}

  const EngineConfig& config() const { return config_; }

  // A call of the host function `name`, or of the method `name` of a host
  // object (`method`).
  FinishedCall function_call(std::string name, bool method, std::span<const interp::TeskObject> positional,
                             std::span<const interp::TeskPair> keywords);
  FinishedCall os_call(const interp::OsFunctionCall& call);
  // The failure that ends a run waiting for futures.
  static TeskError futures_unsupported() { return TeskError::unsupported(kUnsupportedFutureResolution); }

  // Keeps printed text, unless the total would pass the output limit: then
  // nothing of it is kept and the violation is returned.
  std::optional<LimitExceeded> print(std::string_view text);

  // The record of a run that completed with `result`: kept when its size
  // is within max_result_bytes, else the run fails over its budget.
  RunRecord complete(interp::TeskObject result);
  // The record of a run that `failure` ended.
  RunRecord fail(TeskError failure);

 private:
  RunRecord finish();

  vfs::Overlay& overlay_;
  const EngineConfig& config_;
  ExecutionUsage usage_;
  RunRecord record_;
};

}  // namespace jeq::engine
