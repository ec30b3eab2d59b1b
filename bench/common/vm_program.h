// Whole programs run to completion in the virtual machine, for the benches
// that time them against python3.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "interp/compile/program.h"
#include "interp/vm/run.h"

namespace jeq::bench {

inline interp::TeskObject int_list(size_t n) {
  std::vector<interp::TeskObject> items;
  for (size_t i = 0; i < n; ++i) items.push_back(interp::TeskObject::integer(static_cast<int64_t>(i)));
  return interp::TeskObject::list(std::move(items));
}

// Runs a program with the list L of n items (and the extra named inputs)
// to completion; host calls are answered with None. A failed run ends the
// bench.
inline void run_program(const std::string& source, size_t n, const std::vector<std::string>& extra_names = {},
                        std::vector<interp::TeskObject> extra = {}) {
  using namespace interp;
  std::vector<std::string> names = {"L"};
  names.insert(names.end(), extra_names.begin(), extra_names.end());
  auto program = CompiledProgram::compile(source, "bench.py", names);
  if (!program.ok()) {
    std::fprintf(stderr, "compile failed\n");
    std::exit(1);
  }
  std::vector<TeskObject> inputs;
  inputs.push_back(int_list(n));
  for (auto& e : extra) inputs.push_back(std::move(e));
  RunProgress p = run_start(std::move(*program), std::move(inputs), ResourceTracker{});
  while (p.is_paused()) {
    if (p.get<FunctionCallPause>()) {
      p = apply_os_call_result(std::move(p), ExternalResult{ExternalResult::Return{TeskObject::none()}});
    } else if (p.get<NameLookupPause>()) {
      p = resume_lookup(std::move(p), NameLookupResult{NameLookupResult::Undefined{}});
    } else {
      break;
    }
  }
  if (!p.get<RunComplete>()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
}

}  // namespace jeq::bench
