// One row of a module bench: an operation timed in the virtual machine and
// in the host's CPython 3.12 after the same setup, which neither side times
// (the machine's time is the program's less its setup's alone). The
// machine's runs may take named inputs, given anew to every run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

namespace jeq::bench {

struct ModuleRows {
  std::string python;  // the host interpreter
  std::string filter;  // only the rows whose name contains it
  std::vector<std::string> input_names;
  std::vector<interp::TeskObject> inputs;
  std::string python_inputs;  // the CPython lines that make the same inputs
  int runs = 3;
  // Times the operation runs inside each timed program: a fast operation
  // repeated stands out of the noise of the setup it is measured against.
  int repeat = 1;

  // The machine ready to run programs, the host announced, and the row
  // filter from the command line (an argument restricts the run to the rows
  // whose name contains it).
  static ModuleRows from_command_line(int argc, char** argv) {
    interp::install_builtins();
    interp::install_modules();
    ModuleRows rows;
    rows.python = announce_host_cpython312();
    rows.filter = argc > 1 ? argv[1] : "";
    return rows;
  }

  // The lines of a block, each indented by four spaces.
  static std::string indented(const std::string& block) {
    std::string out;
    size_t from = 0;
    while (from <= block.size()) {
      const size_t end = std::min(block.find('\n', from), block.size());
      out += "    " + block.substr(from, end - from) + "\n";
      from = end + 1;
    }
    return out;
  }

  // The best time of CPython running `op` after `setup`, in milliseconds.
  double python_ms(const std::string& setup, const std::string& op) const {
    const std::string body = indented(op);
    const std::string script = "import time\n" + python_inputs + "\n" + setup + "\nbest = 1e30\nfor _ in range(" +
                               std::to_string(runs) + "):\n    t0 = time.perf_counter()\n" + body +
                               "    best = min(best, time.perf_counter() - t0)\nprint(best * 1000)\n";
    return host_script_number(python, script);
  }

  // The best time of the machine running `op` after `setup`, less the setup's.
  double jeq_ms(const std::string& setup, const std::string& op) const {
    const auto run = [&](const std::string& source) {
      std::vector<interp::TeskObject> copies;
      for (const interp::TeskObject& t : inputs) copies.push_back(t.clone());
      run_program(source, 0, input_names, std::move(copies));
    };
    const std::string base = setup + "\n";
    const double setup_s = best_of(runs, [&] { run(base); });
    const double all_s = best_of(runs, [&] { run(base + op + "\n"); });
    return std::max(0.0, all_s - setup_s) * 1000;
  }

  static void header() { std::printf("%-36s %10s %10s %8s %8s\n", "case", "jeq ms", "python ms", "ratio", "target"); }

  // Prints the row: both times, their ratio and the target; with item
  // counts (each side's own), the mean time of one item in microseconds.
  void row(const std::string& name, const std::string& setup, const std::string& op, const char* target,
           double items = 0, double python_items = 0) const {
    if (!filter.empty() && name.find(filter) == std::string::npos) return;
    const std::string timed = repeat > 1 ? "for _ in range(" + std::to_string(repeat) + "):\n" + indented(op) : op;
    const double j = jeq_ms(setup, timed) * (items > 0 ? 1000 / items : 1.0 / repeat);
    const double p = python_ms(setup, timed) * (python_items > 0 ? 1000 / python_items : 1.0 / repeat);
    std::printf("%-36s %10.3f %10.3f %8.2f %8s%s\n", name.c_str(), j, p, p > 0 ? j / p : 0.0, target,
                items > 0 ? "  (us each)" : "");
    std::fflush(stdout);
  }
};

}  // namespace jeq::bench
