// Everything the interpreter engine and its host side know about one
// runtime's sandbox: where the program sees the workspace, the name its
// source is compiled under, the protected paths, the budget and the virtual
// environment. The transaction runtime builds one per run and replaces the
// budget with the run's effective budget; nothing changes it during the run,
// so readers take the fields directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "interp/heap/resource.h"
#include "policy/protected_paths.h"

namespace jeq::engine {

// The limits of one run, in the order of the request's budget fields.
struct EngineBudget {
  uint64_t max_program_bytes = 1048576;
  uint64_t max_recursion_depth = 512;
  uint64_t max_memory_bytes = 268435456;
  uint64_t max_os_calls = 10000;            // OS calls and tool calls together
  uint64_t max_read_bytes = 67108864;       // over the whole run
  uint64_t max_write_bytes = 67108864;      // over the whole run
  uint64_t max_io_call_bytes = 4194304;     // one read or one write
  uint64_t max_path_bytes = 16384;          // one path argument
  uint64_t max_directory_entries = 100000;  // over the whole run
  uint64_t max_output_bytes = 1048576;
  uint64_t max_result_bytes = 1048576;
  uint64_t max_exception_bytes = 262144;
  interp::Duration max_duration{1, 0};

  friend bool operator==(const EngineBudget&, const EngineBudget&) = default;
};

struct EngineConfig {
  // The absolute path under which the program sees the workspace root; also
  // its working directory.
  std::string virtual_root;
  std::string script_name;
  policy::ProtectedPathSet protected_paths;
  EngineBudget budget;
  // Keys in ascending byte order, each once.
  std::map<std::string, std::string> environ;

  // The defaults: script "<jeq>", the built-in protected paths, the default
  // budget, and HOME=/home/jeq and PWD=`virtual_root` as the environment.
  static EngineConfig make(std::string virtual_root);
};

}  // namespace jeq::engine
