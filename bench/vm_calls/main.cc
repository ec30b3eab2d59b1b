// Calls of user functions in the virtual machine next to python3: plain,
// method and closure calls, recursion, and the calls that need the binder
// (keywords, *args).
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using namespace jeq::interp;
using jeq::bench::run_program;

// An argument restricts the run to the programs whose name contains it.
int main(int argc, char** argv) {
  install_builtins();
  install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    const char* source;
    double target;
  };
  // Each of the 10^6-call cases calls once per inner iteration of 1000 x 1000.
  const Case cases[] = {
      {"two arguments", "def f(a, b):\n    return a\nfor a in L:\n    for b in L:\n        f(a, b)\n", 1.5},
      {"method",
       "class C:\n    def m(self, a, b):\n        return a\no = C()\nfor a in L:\n    for b in L:\n"
       "        o.m(a, b)\n",
       1.5},
      {"closure",
       "def mk():\n    k = 1\n    def g(a, b):\n        return k\n    return g\ng = mk()\nfor a in L:\n"
       "    for b in L:\n        g(a, b)\n",
       1.5},
      {"fib(25)", "def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\nfib(25)\n", 1.5},
      {"two keywords", "def f(a, b):\n    return a\nfor a in L:\n    for b in L:\n        f(a=a, b=b)\n", 2.0},
      {"*args", "def f(*r):\n    return r\nfor a in L:\n    for b in L:\n        f(a, b)\n", 2.0},
  };
  std::printf("%-14s %10s %12s %8s %8s\n", "calls", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const double jeq_ms = jeq::bench::best_of(15, [&] { run_program(c.source, 1000); }) * 1000;
    const double py_ms = jeq::bench::host_exec_ms(c.source, 1000, 15);
    std::printf("%-14s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, c.target);
  }
  return 0;
}
