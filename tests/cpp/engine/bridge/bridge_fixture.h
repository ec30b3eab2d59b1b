// The fixture of the bridge and tool tests: an overlay over a fixture tree
// under the virtual root "/workspace", the run's usage meter and denial
// list, and one-line descriptions of outcomes for tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/bridge/os_bridge.h"
#include "engine/bridge/tools.h"
#include "support/engine_fixture.h"
#include "support/tesk_render.h"

namespace jeq::engine::testing {

// "value <repr>", "raise <Type>: <message>", "denied <path> <pattern>
// <access>", "limit <text>" or "vfs <text>".
inline std::string describe(const OsCallOutcome& o) {
  if (const auto* v = o.as<OsCallOutcome::Value>()) return "value " + interp::testing::render_tesk(v->value);
  if (const auto* r = o.as<OsCallOutcome::Raise>()) {
    std::string out = "raise " + std::string(interp::exc_type_name(r->exception.exc_type));
    if (r->exception.message) out += ": " + *r->exception.message;
    return out;
  }
  if (const auto* d = o.as<OsCallOutcome::Denied>())
    return "denied " + d->access.path + " " + d->access.pattern + " " +
           std::string(policy::access_kind_name(d->access.access));
  if (const auto* l = o.as<OsCallOutcome::Limit>()) return "limit " + l->limit.text();
  return "vfs " + o.as<OsCallOutcome::Vfs>()->error->text();
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() : config_(EngineConfig::make("/workspace")), usage_(config_.budget) {}

  FixtureTree& tree() { return tree_; }

  // The overlay over the tree as it is now; built on first use.
  vfs::Overlay& overlay() {
    if (!overlay_) overlay_ = std::make_unique<vfs::Overlay>(tree_.snapshot(blobs_), name_limits_);
    return *overlay_;
  }
  // Changes the budget of the configuration and of the usage meter.
  void set_budget(const EngineBudget& b) {
    config_.budget = b;
    usage_.limits = b;
  }

  OsCallOutcome os(interp::OsFunction f, interp::OsFunctionCall::Args args) {
    return execute_os_call(interp::OsFunctionCall::make(f, std::move(args)), overlay(), config_, usage_);
  }
  OsCallOutcome os_path(interp::OsFunction f, const std::string& path) { return os(f, interp::OsPathArgs{path}); }
  std::string os_text(interp::OsFunction f, const std::string& path) { return describe(os_path(f, path)); }

  OsCallOutcome tool(const std::string& name, std::vector<interp::TeskObject> args,
                     std::vector<interp::TeskPair> kwargs = {}) {
    return dispatch_tool_call(name, args, kwargs, overlay(), config_, usage_);
  }

  // The effects recorded since the overlay was built.
  size_t effect_count() { return overlay().effects().size(); }
  // Whether a node is visible at `path`.
  bool exists(const std::string& path) { return overlay().lookup(vfs::testing::P(path)).has_value(); }
  std::string content(const std::string& path) {
    auto bytes = overlay().read_file(vfs::testing::P(path));
    return bytes.ok() ? vfs::testing::S(*bytes) : "<" + bytes.error().text() + ">";
  }

  std::shared_ptr<vfs::testing::MemoryBlobs> blobs_ = std::make_shared<vfs::testing::MemoryBlobs>();
  FixtureTree tree_;
  std::unique_ptr<vfs::Overlay> overlay_;
  vfs::NameLimits name_limits_;  // the overlay's, when set before its first use
  EngineConfig config_;
  ExecutionUsage usage_;
  std::vector<DeniedAccess> denials_;
};

// Values for tool arguments and results.
inline interp::TeskObject str(std::string s) { return interp::TeskObject::string(std::move(s)); }
inline interp::TeskObject bytes(std::string s) { return interp::TeskObject::bytes(std::move(s)); }
inline interp::TeskObject integer(int64_t i) { return interp::TeskObject::integer(i); }
inline interp::TeskObject boolean(bool b) { return interp::TeskObject::boolean(b); }
inline interp::TeskPair kw(std::string key, interp::TeskObject value) {
  return interp::TeskPair{interp::TeskObject::string(std::move(key)), std::move(value)};
}
template <class... T>
std::vector<interp::TeskObject> args(T&&... values) {
  std::vector<interp::TeskObject> out;
  (out.push_back(std::forward<T>(values)), ...);
  return out;
}
template <class... T>
std::vector<interp::TeskPair> kwargs(T&&... pairs) {
  std::vector<interp::TeskPair> out;
  (out.push_back(std::forward<T>(pairs)), ...);
  return out;
}

}  // namespace jeq::engine::testing
