// The bytes methods in the virtual machine next to CPython 3.12: in jeq
// each operation is timed with its setup and the setup alone is subtracted;
// CPython times the operation alone after its setup. Both drop the result
// inside the timed program, so that freeing it counts on both sides. count also runs over ten times the input, to show
// that the windowed search stays linear; one row compares the windowed search with a single unwindowed two-way search
// in C++, deadline checks included.
#include <cstdio>
#include <string>

#include "base/search.h"
#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/heap/resource.h"
#include "interp/modules/modules.h"
#include "interp/ops/bytes_search.h"

using jeq::bench::run_program;

namespace {

std::string g_python;

double jeq_ms(const std::string& source) {
  return jeq::bench::best_of(3, [&] { run_program(source, 0); }) * 1000;
}

struct Case {
  std::string name;
  std::string setup;
  std::string op;
  double target;
};

// The windowed search (with a time limit, so each window reads the clock)
// against one two-way search over the whole haystack: milliseconds of each.
void windowed_against_whole(double* windowed, double* whole) {
  const std::string hay(64u << 20, 'a');
  const std::string needle = std::string(30, 'a') + "b";
  jeq::interp::ResourceTracker tracker;
  tracker.time_limit = jeq::interp::Duration{3600, 0};
  tracker.start_clock();
  size_t sink = 0;
  *windowed = jeq::bench::best_of(5,
                                  [&] {
                                    auto r = jeq::interp::bytes_find_all(hay, needle, tracker);
                                    sink += r.ok() && r->has_value() ? 1 : 0;
                                  }) *
              1000;
  const jeq::TwoWaySearcher forward(needle, jeq::TwoWaySearcher::Direction::Forward);
  *whole = jeq::bench::best_of(5, [&] { sink += forward.find_in(hay).has_value() ? 1 : 0; }) * 1000;
  if (sink != 0) std::printf("(unexpected match)\n");
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  g_python = jeq::bench::announce_host_cpython312();
  const std::string only = argc > 1 ? argv[1] : "";
  const Case cases[] = {
      {"count 5 MB", "data = b'a' * 5000000\n", "x = data.count(b'aab')\nx = None\n", 2.0},
      {"count 50 MB", "data = b'a' * 50000000\n", "x = data.count(b'aab')\nx = None\n", 2.0},
      {"split 10^6 pieces", "data = b'ab,' * 999999 + b'ab'\n", "x = data.split(b',')\nx = None\n", 2.0},
      {"hex 10 MB", "data = b'hex~bench!' * 1000000\n", "x = data.hex()\nx = None\n", 2.0},
      {"fromhex to 10 MB", "text = '0a1B2c3D4e 5f6A7b8C9d ' * 500000\n", "x = bytes.fromhex(text)\nx = None\n", 2.0},
  };
  std::printf("%-26s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  double count_5mb = 0;
  for (const Case& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    const double jeq = jeq_ms(c.setup + c.op) - jeq_ms(c.setup);
    const double py = jeq::bench::host_setup_exec_ms(g_python, c.setup, c.op);
    std::printf("%-26s %10.2f %12.2f %8.2f %8.1f\n", c.name.c_str(), jeq, py, py > 0 ? jeq / py : 0.0, c.target);
    // Ten times the input must take at most twelve times as long.
    if (c.name == "count 5 MB") count_5mb = jeq;
    if (c.name == "count 50 MB" && count_5mb > 0) {
      std::printf("%-26s %10.2f %12s %8s %8.1f\n", "count 50 MB / 5 MB", jeq / count_5mb, "", "", 12.0);
    }
  }
  if (only.empty() || std::string("windowed find 64 MB").find(only) != std::string::npos) {
    double windowed = 0;
    double whole = 0;
    windowed_against_whole(&windowed, &whole);
    std::printf("%-26s %10.2f %12.2f %8.2f %8.1f\n", "windowed find 64 MB", windowed, whole, windowed / whole, 1.1);
    std::printf("%-26s (the middle column is one unwindowed two-way search, not python3)\n", "");
  }
  return 0;
}
