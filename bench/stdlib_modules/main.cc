// json and math in the virtual machine next to the host's CPython 3.12:
// dumps and loads of a nested document of 10 MiB and of twice that size,
// and 10^6 calls of math.sqrt and of math.floor. The document (and, for
// loads, its text) is built outside the timing on both sides (jeq: the time
// of the program minus the time of its setup alone).
#include <algorithm>
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

using jeq::bench::best_of;
using jeq::bench::run_program;

namespace {

constexpr int kRuns = 3;

// The best time of the host's CPython running `op` after `setup`, in milliseconds.
double python_ms(const std::string& python, const std::string& setup, const std::string& op) {
  return jeq::bench::host_best_of_ms(python, "import json, math\n" + setup, op, kRuns);
}

// The best time of the machine running `op` after `setup`, less the setup's.
double jeq_ms(const std::string& setup, const std::string& op) {
  const std::string base = "import json, math\n" + setup + "\n";
  const double setup_s = best_of(kRuns, [&] { run_program(base, 0); });
  const double all_s = best_of(kRuns, [&] { run_program(base + op + "\n", 0); });
  return std::max(0.0, all_s - setup_s) * 1000;
}

void print_row(const std::string& name, double j, double p, const char* target) {
  std::printf("%-44s %10.2f %10.2f %8.2f %8s\n", name.c_str(), j, p, p > 0 ? j / p : 0.0, target);
  std::fflush(stdout);
}

// A document of nested dicts, lists, strings and numbers of about `mib` MiB
// of JSON text, bound to D.
std::string document(int mib) {
  return "def item(i):\n"
         "    return {'id': i, 'name': f'user{i}', 'tags': ['alpha', 'beta', 'gamma'], 'score': i * 0.25,\n"
         "            'active': i % 3 == 0, 'note': None, 'text': 'caf\\u00e9 \\u2013 \"quoted\" text',\n"
         "            'child': {'values': [i, -i, i * 1000003, 1.5e-7], 'label': f'n{i % 97}'}}\n"
         "D = [item(i) for i in range(" +
         std::to_string(mib) + " * 1048576 // len(json.dumps(item(123456))))]\n";
}

}  // namespace

// An argument restricts the run to the rows whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::announce_host_cpython312();
  std::printf("%-44s %10s %10s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };

  for (const char* op : {"dumps", "loads"}) {
    const std::string name = std::string("json.") + op;
    if (!wanted(name)) continue;
    double jeq_times[2] = {0, 0};
    for (int mib : {10, 20}) {
      std::string setup = document(mib);
      std::string timed = "r = json.dumps(D)";
      if (std::string(op) == "loads") {
        setup += "S = json.dumps(D)\nD = None\n";
        timed = "r = json.loads(S)";
      }
      const double j = jeq_ms(setup, timed);
      jeq_times[mib == 10 ? 0 : 1] = j;
      print_row(name + " " + std::to_string(mib) + " MiB nested document", j, python_ms(python, setup, timed),
                mib == 10 ? "2.0" : "-");
    }
    std::printf("%-44s %10.2f %10.2f %8.2f %8s\n", (name + " twice the size (jeq 20 / 10 MiB)").c_str(), jeq_times[1],
                jeq_times[0], jeq_times[0] > 0 ? jeq_times[1] / jeq_times[0] : 0.0, "2.2");
  }
  for (const char* fn : {"sqrt", "floor"}) {
    const std::string name = std::string("10^6 math.") + fn;
    if (!wanted(name)) continue;
    const std::string setup = "N = range(1000000)\nx = 2.5";
    const std::string timed = std::string("for i in N:\n    math.") + fn + "(x)";
    print_row(name, jeq_ms(setup, timed), python_ms(python, setup, timed), "1.5");
  }
  // Rows without a target: the loop alone and a builtin call in it, for
  // what the machine spends around a module function.
  for (const char* body : {"pass", "abs(x)", "m(x)"}) {
    const std::string name = std::string("10^6 ") + body + " (baseline)";
    if (!wanted(name)) continue;
    const std::string setup = "N = range(1000000)\nx = 2.5\nm = math.sqrt";
    const std::string timed = std::string("for i in N:\n    ") + body;
    print_row(name, jeq_ms(setup, timed), python_ms(python, setup, timed), "-");
  }
  return 0;
}
