// Operator-free loops in the virtual machine next to python3, and 10^4
// host-call pauses with and without a 60000-item list alive.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"

using namespace jeq::interp;
using jeq::bench::int_list;
using jeq::bench::run_program;

// An argument restricts the run to the loops whose name contains it (for
// profiling one of them).
int main(int argc, char** argv) {
  // The machine reaches every kind's iteration through the tables the
  // builtins install, as every embedder does before its first run.
  install_builtins();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Loop {
    const char* name;
    const char* source;
  };
  const Loop loops[] = {
      {"nested for", "for a in L:\n    for b in L:\n        c = b\n"},
      {"comprehension", "x = [b for a in L for b in L]\n"},
      {"append in a loop", "x = []\nfor a in L:\n    for b in L:\n        x += [b]\n"},
      {"while on a flag", "for a in L:\n    for b in L:\n        f = True\n        while f:\n            f = False\n"},
  };
  std::printf("%-18s %10s %12s %8s\n", "loop", "jeq ms", "python3 ms", "ratio");
  for (const Loop& l : loops) {
    if (!only.empty() && std::string(l.name).find(only) == std::string::npos) continue;
    const double jeq_ms = jeq::bench::best_of(5, [&] { run_program(l.source, 1000); }) * 1000;
    const double py_ms = jeq::bench::host_exec_ms(l.source, 1000, 5);
    std::printf("%-18s %10.2f %12.2f %8.2f\n", l.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0);
  }
  if (!only.empty()) return 0;
  // Pauses alone: the same loop without the call is subtracted, so that the
  // conversion of the inputs and the final release are not counted.
  auto inputs = [](bool big) {
    std::vector<TeskObject> v;
    v.push_back(TeskObject::function(TeskFunction{"ext", std::nullopt}));
    if (big) v.push_back(int_list(60000));
    return v;
  };
  auto pauses_ms = [&](bool big) {
    const std::vector<std::string> names =
        big ? std::vector<std::string>{"ext", "big"} : std::vector<std::string>{"ext"};
    const double with_calls =
        jeq::bench::best_of(5, [&] { run_program("for i in L:\n    ext(i)\n", 10000, names, inputs(big)); });
    const double without =
        jeq::bench::best_of(5, [&] { run_program("for i in L:\n    ext\n", 10000, names, inputs(big)); });
    return (with_calls - without) * 1000;
  };
  const double empty = pauses_ms(false);
  const double loaded = pauses_ms(true);
  std::printf("%-18s %10.2f ms empty heap, %.2f ms with 60000 items alive, ratio %.2f\n", "10^4 pauses", empty, loaded,
              loaded / empty);
  return 0;
}
