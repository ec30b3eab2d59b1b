// What the machine asks of the host exchange at its pauses. The exchange
// lives in the types layer (src/interp/types/exchange), which installs it
// here before the first run, so the machine depends on nothing above it.
// It is installed once per process and only read afterwards.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "interp/value/tesk_object.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// A conversion failure: the text the callers put into their messages, or a
// resource failure of the run.
struct IntoValueError {
  std::string text;
  std::optional<RunError> resource;

  static IntoValueError refused(std::string text) { return IntoValueError{std::move(text), std::nullopt}; }
  static IntoValueError failed(RunError e) { return IntoValueError{"", std::move(e)}; }
};

struct HostExchange {
  // A value (borrowed) as the host's tree; a failure ends the run.
  Result<TeskObject, RunError> (*to_host)(Vm& vm, const Value& v) = nullptr;
  // A host tree (consumed) as a new value.
  Result<Value, IntoValueError> (*from_host)(Vm& vm, TeskObject object) = nullptr;
};

// Installs the exchange (kept for the life of the process; installing the
// same one again is harmless).
void install_host_exchange(const HostExchange* exchange);
// The installed exchange; none installed is fatal.
const HostExchange& host_exchange();

}  // namespace jeq::interp
