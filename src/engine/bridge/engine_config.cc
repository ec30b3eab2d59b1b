/*
 * Fills in one run's default sandbox settings; PWD copies the stored root because the parameter
 * has been moved from.
 */
#include "engine/bridge/engine_config.h"

namespace jeq::engine {

EngineConfig EngineConfig::make(std::string virtual_root) {
  EngineConfig c;
  c.virtual_root = std::move(virtual_root);
  c.script_name = "<jeq>";
  c.protected_paths = policy::ProtectedPathSet::builtin();
  c.environ.emplace("HOME", "/home/jeq");
  c.environ.emplace("PWD", c.virtual_root);
  return c;
}

}  // namespace jeq::engine
