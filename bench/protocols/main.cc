// Subscripts, attribute reads, slices and iteration in the virtual machine
// next to python3: index and dict reads, instance attributes, for loops over
// big lists and dicts, reversing slices, star-unpacking a long str and
// indexing an ASCII str.
#include <cstdio>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using jeq::bench::run_program;

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    const char* source;
  };
  // L holds 0 .. 999; the 10^6-step cases loop 1000 x 1000.
  const Case cases[] = {
      {"list index", "for a in L:\n    for b in L:\n        L[b]\n"},
      {"dict read", "d = {}\nfor a in L:\n    d[a] = a\nfor a in L:\n    for b in L:\n        d[b]\n"},
      {"attribute", "class C:\n    pass\no = C()\no.x = 1\nfor a in L:\n    for b in L:\n        o.x\n"},
      {"for list", "big = L * 1000\nfor r in L[:5]:\n    for x in big:\n        pass\n"},
      {"for dict",
       "d = {}\nfor a in L:\n    for b in L:\n        d[a * 1000 + b] = b\nfor r in L[:5]:\n"
       "    for k in d:\n        pass\n"},
      {"list [::-1]", "big = L * 1000\nfor r in L[:10]:\n    big[::-1]\n"},
      {"str [::-1]", "s = 'ab' * 500000\nfor r in L[:10]:\n    s[::-1]\n"},
      {"[*s]", "s = 'ab' * 500000\nfor r in L[:10]:\n    [*s]\n"},
      {"ascii index", "s = 'ab' * 50000\nfor a in L:\n    for b in L:\n        s[b * 99]\n"},
  };
  std::printf("%-12s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const double jeq_ms = jeq::bench::best_of(7, [&] { run_program(c.source, 1000); }) * 1000;
    const double py_ms = jeq::bench::host_exec_ms(c.source, 1000, 7);
    std::printf("%-12s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, 1.5);
  }
  return 0;
}
