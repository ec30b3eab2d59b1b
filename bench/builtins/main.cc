// The builtin functions in the virtual machine next to python3: each
// operation is timed with its setup and the setup alone is subtracted, on
// both sides.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using jeq::bench::run_program;

namespace {

// The host's best time of a program against L = [0, n), with printed text
// going to a sink that drops it.
double host_ms(const std::string& source, size_t n) {
  const std::string script = "import contextlib, os, time\nL = list(range(" + std::to_string(n) +
                             "))\nbest = 1e30\nsrc = compile('''" + source +
                             "''', 'b', 'exec')\n"
                             "with open(os.devnull, 'w') as sink:\n"
                             "    for _ in range(5):\n"
                             "        with contextlib.redirect_stdout(sink):\n"
                             "            s = time.perf_counter(); exec(src, {'L': L}); d = time.perf_counter() - s\n"
                             "        best = min(best, d)\n"
                             "print(best * 1000)\n";
  return jeq::bench::host_script_number("python3", script);
}

double jeq_ms(const std::string& source, size_t n) {
  return jeq::bench::best_of(5, [&] { run_program(source, n); }) * 1000;
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    const char* name;
    size_t n;
    const char* setup;
    const char* op;
    double target;
  };
  const char* const kRandom = "R = [(i * 7919 + 13) % 1000003 for i in L]\n";
  const Case cases[] = {
      {"sorted 10^6 ints", 1000000, kRandom, "x = sorted(R)\n", 1.5},
      {"sorted, lambda key", 1000000, kRandom, "x = sorted(R, key=lambda v: -v)\n", 2.0},
      // A scan of L alone takes a few milliseconds, less than the noise of
      // the setup subtracted from it: ten of them are timed.
      {"10 x sum 10^6", 1000000, "", "for _ in range(10):\n    x = sum(L)\n", 1.5},
      {"10 x max 10^6", 1000000, "", "for _ in range(10):\n    x = max(L)\n", 1.5},
      {"10^6 abs", 1000000, "for i in L:\n    pass\n", "for i in L:\n    abs(-3)\n", 1.5},
      {"10^6 len", 1000000, "for i in L:\n    pass\n", "for i in L:\n    len('ab')\n", 1.5},
      {"10^6 isinstance", 1000000, "for i in L:\n    pass\n", "for i in L:\n    isinstance(i, int)\n", 1.5},
      {"10^5 print", 100000, "for i in L:\n    pass\n", "for i in L:\n    print(i, 'x')\n", 1.5},
  };
  std::printf("%-20s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const std::string full = std::string(c.setup) + c.op;
    const double jeq = jeq_ms(full, c.n) - jeq_ms(c.setup, c.n);
    const double py = host_ms(full, c.n) - host_ms(c.setup, c.n);
    std::printf("%-20s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq, py, py > 0 ? jeq / py : 0.0, c.target);
  }
  return 0;
}
