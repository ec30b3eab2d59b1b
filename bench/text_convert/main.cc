// repr(), str() and format specs in the virtual machine next to CPython
// 3.12: each case runs a program with and without the conversion, on both
// sides, and compares the differences, so that building the inputs and
// running the loop itself are not counted.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"

namespace {

using namespace jeq::interp;
using jeq::bench::Inputs;
using jeq::bench::list_of;

// Builds each input twice, as machine objects for the jeq side and as Python setup text for the
// host side, then runs a table of cases over both. An Inputs value ties together the variable
// names, the function that builds their values and the equivalent Python source, so a change to
// one has to be carried into the others. For each case, main takes four timings, two programs on
// each side, and prints one row from the two differences. Targets are printed and not enforced.
TeskObject count_list(int64_t n) { return list_of(n, TeskObject::integer); }

std::vector<TeskObject> ints() {
  std::vector<TeskObject> out;
  out.push_back(count_list(1000000));
  return out;
}

// The list and a list of ten items to repeat the repr over.
std::vector<TeskObject> ints_100k() {
  // The values are pushed in the order of the names in L100k: L first, then K.
  std::vector<TeskObject> out;
  out.push_back(count_list(100000));
  out.push_back(count_list(10));
  return out;
}

// Entries run from 'key0': 0 to 'key99999': 99999, matching the comprehension in D's Python setup.
// The second value is K, the ten-item list that repeats the conversion.
std::vector<TeskObject> str_dict() {
  std::vector<TeskPair> pairs;
  for (int64_t i = 0; i < 100000; ++i) {
    pairs.push_back(TeskPair{TeskObject::string("key" + std::to_string(i)), TeskObject::integer(i)});
  }
  std::vector<TeskObject> out;
  out.push_back(TeskObject::dict(std::move(pairs)));
  out.push_back(count_list(10));
  return out;
}

std::vector<TeskObject> floats() {
  std::vector<TeskObject> out;
  // The index becomes a double before the multiplication, so this does the same arithmetic as the
  // Python setup for F; index 1 gives about 1.371.
  out.push_back(
      list_of(1000000, [](int64_t i) { return TeskObject::floating(static_cast<double>(i) * 1.37 + 0.001); }));
  return out;
}

std::vector<TeskObject> loop_range() {
  std::vector<TeskObject> out;
  out.push_back(count_list(1000));
  return out;
}

// `with` and `without` must differ only in the conversion, because whatever else differs would
// stay in the subtracted result. A target of 0 means the row has none.
struct Case {
  const char* name;
  Inputs in;
  const char* with;
  const char* without;
  double target;
};

}  // namespace

// The optional argument is a case-sensitive part of a case name: "floats" selects the three float
// rows.
int main(int argc, char** argv) {
  // The kind tables, the repr renderer and the host exchange, as every
  // embedder installs them before its first run.
  jeq::interp::install_builtins();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::announce_host_cpython312();
  const Inputs L{{"L"}, ints, "L = list(range(1000000))"};
  const Inputs L100k{{"L", "K"}, ints_100k, "L = list(range(100000))\nK = list(range(10))"};
  const Inputs D{{"D", "K"}, str_dict, "D = {'key' + str(i): i for i in range(100000)}\nK = list(range(10))"};
  const Inputs F{{"F"}, floats, "F = [i * 1.37 + 0.001 for i in range(1000000)]"};
  const Inputs R{{"R"}, loop_range, "R = list(range(1000))"};
  // The digit cases sit on both sides of CPython's default limit of 4300 digits for int to str: 7
  // * 10**4299 has exactly 4300 and converts, while 10**100000 has 100001 and raises ValueError.
  // Each power is computed in both programs, so its cost cancels out.
  const Case cases[] = {
      {"repr of 10^6 ints", L, "s = f'{L!r}'\n", "s = L\n", 1.5},
      {"repr of 10^5 ints x10", L100k, "for k in K:\n    s = f'{L!r}'\n", "for k in K:\n    s = L\n", 1.5},
      {"repr of 10^5 entries x10", D, "for k in K:\n    s = f'{D!r}'\n", "for k in K:\n    s = D\n", 1.5},
      {"10^6 floats .3f", F, "for x in F:\n    s = f'{x:.3f}'\n", "for x in F:\n    s = x\n", 2.0},
      {"10^6 floats g", F, "for x in F:\n    s = f'{x:g}'\n", "for x in F:\n    s = x\n", 2.0},
      {"10^6 floats shortest", F, "for x in F:\n    s = f'{x}'\n", "for x in F:\n    s = x\n", 2.0},
      {"4300 digits x1000", R, "x = 7 * 10**4299\nfor i in R:\n    s = f'{x}'\n",
       "x = 7 * 10**4299\nfor i in R:\n    s = x\n", 1.5},
      {"0.1:.2000f x1000", R, "for i in R:\n    s = f'{0.1:.2000f}'\n", "for i in R:\n    s = i\n", 2.0},
      {"refuse 10**100000 x1000", R,
       "x = 10**100000\nfor i in R:\n    try:\n        s = f'{x}'\n    except ValueError:\n        pass\n",
       "x = 10**100000\nfor i in R:\n    try:\n        s = i\n    except ValueError:\n        pass\n", 0},
  };
  std::printf("%-24s %10s %12s %8s %8s\n", "case", "jeq ms", "python ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const double with = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(c.with, c.in); }) * 1000;
    const double without = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(c.without, c.in); }) * 1000;
    // If the program takes 120 ms with the conversion and 20 ms without, the row shows 100 ms.
    // Noise can push a small difference to zero or below; when that happens to Python's, the ratio
    // is printed as 0.00.
    const double jeq_ms = with - without;
    const double py_ms = jeq::bench::host_setup_exec_ms(python, c.in.python_setup, c.with) -
                         jeq::bench::host_setup_exec_ms(python, c.in.python_setup, c.without);
    // Only the refusal case has no target, and it shows a dash in that column.
    if (c.target > 0) {
      std::printf("%-24s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0,
                  c.target);
    } else {
      std::printf("%-24s %10.2f %12.2f %8.2f %8s\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, "-");
    }
  }
  return 0;
}
