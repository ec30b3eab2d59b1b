// The date and time kinds in the virtual machine next to CPython 3.12: each
// case runs a program with 10^5 date calls and the same program without
// them, on both sides, and compares the differences.

#include <cstdio>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

namespace {

using namespace jeq::interp;
using jeq::bench::Inputs;
using jeq::bench::list_of;

// Builds the one list bound to R. Its length must match the range(100000) in the Python setup text
// in main, since it sets the number of calls on both sides.
std::vector<TeskObject> hundred_thousand() {
  std::vector<TeskObject> out;
  out.push_back(list_of(100000, TeskObject::integer));
  return out;
}

// Holds only the loops; main puts kSetup in front of both programs, so they can use d, t, datetime
// and timedelta without defining them.
struct Case {
  const char* name;
  const char* with;
  const char* without;
};

// This text is part of the timed programs, but it occurs in both of a pair and cancels in the
// subtraction. The nonzero microseconds make isoformat write a fraction, giving the same text that
// the fromisoformat case parses.
const char* const kSetup =
    "from datetime import datetime, timedelta\n"
    "d = datetime(2024, 3, 5, 14, 7, 9, 120000)\n"
    "t = timedelta(days=3, seconds=7, microseconds=11)\n";

}  // namespace

int main(int argc, char** argv) {
  install_builtins();
  install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::announce_host_cpython312();
  const Inputs R{{"R"}, hundred_thousand, "R = list(range(100000))"};
  // The programs without the calls keep the loop, the load of the object and the assignment, so
  // the difference is the method lookup and the call. The timedelta case does two operations in
  // each round.
  const Case cases[] = {
      {"isoformat", "for r in R:\n    x = d.isoformat()\n", "for r in R:\n    x = d\n"},
      {"strftime", "for r in R:\n    x = d.strftime('%Y-%m-%d %H:%M:%S')\n", "for r in R:\n    x = d\n"},
      {"fromisoformat", "for r in R:\n    x = datetime.fromisoformat('2024-03-05T14:07:09.120000')\n",
       "for r in R:\n    x = datetime\n"},
      {"strptime", "for r in R:\n    x = datetime.strptime('2024-03-05 14:07:09', '%Y-%m-%d %H:%M:%S')\n",
       "for r in R:\n    x = datetime\n"},
      {"datetime +- timedelta", "for r in R:\n    x = d + t\n    y = d - t\n", "for r in R:\n    x = d\n    y = d\n"},
  };
  std::printf("%-24s %10s %12s %8s %8s\n", "case", "jeq ms", "python ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    // The full texts are joined before any timing starts, so building them is not measured.
    const std::string with = std::string(kSetup) + c.with;
    const std::string without = std::string(kSetup) + c.without;
    const double with_ms = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(with, R); }) * 1000;
    const double without_ms = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(without, R); }) * 1000;
    // The difference covers 10^5 rounds, so 1 ms in the table is 10 ns a round.
    const double jeq_ms = with_ms - without_ms;
    const double py_ms = jeq::bench::host_setup_exec_ms(python, R.python_setup, with) -
                         jeq::bench::host_setup_exec_ms(python, R.python_setup, without);
    // All cases share the target 1.5, which is why Case has no field for it. A ratio of 0.00 marks
    // a host difference that was not positive.
    std::printf("%-24s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, 1.5);
  }
  return 0;
}
