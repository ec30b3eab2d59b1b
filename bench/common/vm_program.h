// Whole programs run to completion in the virtual machine, for the benches
// that time them against python3.
#pragma once

#include <cstdint>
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
  PrintWriter print = PrintWriter::disabled();
  RunProgress p = run_start(std::move(*program), std::move(inputs), ResourceTracker{}, print);
  while (p.is_paused()) {
    if (p.get<FunctionCallPause>()) {
      p = apply_os_call_result(std::move(p), ExternalResult{ExternalResult::Return{TeskObject::none()}}, print);
    } else if (p.get<NameLookupPause>()) {
      p = resume_lookup(std::move(p), NameLookupResult{NameLookupResult::Undefined{}}, print);
    } else {
      break;
    }
  }
  if (!p.get<RunComplete>()) {
    std::fprintf(stderr, "run failed\n");
    std::exit(1);
  }
}

// Named inputs of a bench program, with the CPython lines that make the
// same values on the other side.
struct Inputs {
  std::vector<std::string> names;
  std::vector<interp::TeskObject> (*make)();
  std::string python_setup;
};

// A list of n items made by `item`.
template <class F>
interp::TeskObject list_of(int64_t n, F item) {
  std::vector<interp::TeskObject> items;
  items.reserve(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) items.push_back(item(i));
  return interp::TeskObject::list(std::move(items));
}

// Runs a program over its named inputs to completion; any failure ends the bench.
inline void run_with_inputs(const std::string& source, const Inputs& in) {
  using namespace interp;
  auto program = CompiledProgram::compile(source, "bench.py", in.names);
  if (!program.ok()) {
    std::fprintf(stderr, "compile failed: %s\n", source.c_str());
    std::exit(1);
  }
  PrintWriter print = PrintWriter::disabled();
  RunProgress p = run_start(std::move(*program), in.make(), ResourceTracker{}, print);
  if (!p.get<RunComplete>()) {
    std::fprintf(stderr, "run failed: %s\n", source.c_str());
    std::exit(1);
  }
}

}  // namespace jeq::bench
