// The str methods in the virtual machine next to python3: each operation is
// timed with its setup and the setup alone is subtracted, on both sides.
// The search cases also run over ten times the input, to show that the
// searcher stays linear.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using jeq::bench::run_program;

namespace {

double host_ms(const std::string& source) {
  const std::string script = "import time\nbest = 1e30\nsrc = compile('''" + source +
                             "''', 'b', 'exec')\n"
                             "for _ in range(3):\n"
                             "    s = time.perf_counter(); exec(src, {}); d = time.perf_counter() - s\n"
                             "    best = min(best, d)\n"
                             "print(best * 1000)\n";
  return jeq::bench::host_script_number("python3", script);
}

double jeq_ms(const std::string& source) {
  return jeq::bench::best_of(3, [&] { run_program(source, 0); }) * 1000;
}

struct Case {
  std::string name;
  std::string setup;
  std::string op;
  double target;
};

double measure(const Case& c, double* py_out) {
  const double jeq = jeq_ms(c.setup + c.op) - jeq_ms(c.setup);
  *py_out = host_ms(c.setup + c.op) - host_ms(c.setup);
  return jeq;
}

std::string repeat_setup(const char* unit, long count) {
  return std::string("s = ") + unit + " * " + std::to_string(count) + "\n";
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string find_needle = "n = 'a' * 5000 + 'b'\n";
  const std::string rfind_needle = "n = 'b' + 'a' * 5000\n";
  const Case cases[] = {
      {"find 5 MB", repeat_setup("'a'", 5000000) + find_needle, "x = s.find(n)\n", 2.0},
      {"find 50 MB", repeat_setup("'a'", 50000000) + find_needle, "x = s.find(n)\n", 2.0},
      {"rfind 5 MB", repeat_setup("'a'", 5000000) + rfind_needle, "x = s.rfind(n)\n", 2.0},
      {"rfind 50 MB", repeat_setup("'a'", 50000000) + rfind_needle, "x = s.rfind(n)\n", 2.0},
      {"upper 64 MB ascii", repeat_setup("'abcdefgh'", 8000000), "x = s.upper()\n", 1.5},
      {"lower 64 MB ascii", repeat_setup("'ABCDEFGH'", 8000000), "x = s.lower()\n", 1.5},
      {"upper 16 MB greek+latin", repeat_setup("'αβγδabcd'", 1333333), "x = s.upper()\n", 3.0},
      {"lower 16 MB greek+latin", repeat_setup("'ΑΒΓΔABCD'", 1333333), "x = s.lower()\n", 3.0},
      {"split 10 MB words", repeat_setup("'word '", 2000000), "x = s.split()\n", 2.0},
      {"join 10^6 strs", "p = ['ab'] * 1000000\n", "x = '-'.join(p)\n", 2.0},
      {"encode utf-16 16 MB", repeat_setup("'abcdefgh'", 2000000), "x = s.encode('utf-16')\n", 2.0},
  };
  std::printf("%-26s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  double first_find[2] = {0, 0};
  for (const Case& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    double py = 0;
    const double jeq = measure(c, &py);
    std::printf("%-26s %10.2f %12.2f %8.2f %8.1f\n", c.name.c_str(), jeq, py, py > 0 ? jeq / py : 0.0, c.target);
    // Ten times the input must take at most twelve times as long.
    const bool small = c.name.find(" 5 MB") != std::string::npos;
    const bool large = c.name.find(" 50 MB") != std::string::npos;
    const int which = c.name[0] == 'r' ? 1 : 0;
    if (small) first_find[which] = jeq;
    if (large && first_find[which] > 0) {
      std::printf("%-26s %10.2f %12s %8s %8.1f\n", (c.name + " / 5 MB").c_str(), jeq / first_find[which], "", "", 12.0);
    }
  }
  return 0;
}
