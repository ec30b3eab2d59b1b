// Draining itertools iterators in the virtual machine next to CPython 3.12:
// chain, islice and filterfalse(None, ...) over 10^6 items of a range
// each, against the same programs under CPython; the plain loop over the
// range shows the loop's own share.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using jeq::bench::run_program;

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string python = jeq::bench::announce_host_cpython312();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    std::string source;
    double target;
  };
  const std::string head = "from itertools import chain, islice, filterfalse\nN = 1000000\n";
  const Case cases[] = {
      {"plain loop 10^6", head + "for x in range(N):\n    pass\n", 0},
      {"chain 10^6", head + "for x in chain(range(N), ()):\n    pass\n", 1.5},
      {"islice 10^6", head + "for x in islice(range(N), 1, None, 1):\n    pass\n", 1.5},
      {"filterfalse 10^6", head + "for x in filterfalse(None, range(N)):\n    pass\n", 1.5},
  };
  std::printf("%-18s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const double jeq_ms = jeq::bench::best_of(7, [&] { run_program(c.source, 0); }) * 1000;
    const double py_ms = jeq::bench::host_setup_exec_ms(python, "", c.source);
    std::printf("%-18s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, c.target);
  }
  return 0;
}
