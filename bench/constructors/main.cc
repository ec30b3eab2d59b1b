// The builtin type constructors in the virtual machine next to CPython
// 3.12: each case runs a program with the constructor calls and the same
// program without them, on both sides, and compares the differences, so
// that building the inputs and running the loop itself are not counted.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/modules/modules.h"
#include "interp/vm/run.h"

namespace {

using namespace jeq::interp;
using jeq::bench::Inputs;
using jeq::bench::list_of;

// 10^6 decimal texts of assorted lengths, signs and white space.
std::vector<TeskObject> int_texts() {
  std::vector<TeskObject> out;
  // The formula must stay the same as in the Python setup text for S in main, or the two sides
  // convert different texts. The values run from "-3000000" at i = 0 upwards and turn positive at
  // i = 379, which gives "1301".
  out.push_back(list_of(1000000, [](int64_t i) { return TeskObject::string(std::to_string(i * 7919 - 3000000)); }));
  return out;
}
std::vector<TeskObject> float_texts() {
  std::vector<TeskObject> out;
  // Six significant digits mix plain and exponent forms: i = 1 gives "1.371", while i = 999999
  // gives "1.37e+06". The host formats the same expression with the same specifier.
  out.push_back(list_of(1000000, [](int64_t i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(i) * 1.37 + 0.001);
    return TeskObject::string(buf);
  }));
  return out;
}
// The order of the lists is the order of the names A, B and K in main. A and B supply the keys and
// values, and the ten elements of K only set how many times the dict is built.
std::vector<TeskObject> pair_lists() {
  std::vector<TeskObject> out;
  out.push_back(list_of(100000, [](int64_t i) { return TeskObject::string("key" + std::to_string(i)); }));
  out.push_back(list_of(100000, TeskObject::integer));
  out.push_back(list_of(10, TeskObject::integer));
  return out;
}
std::vector<TeskObject> long_text() {
  std::string text;
  // A step of 7 shares no factor with 26, so the text runs through the whole alphabet (a, h, o, v,
  // c and so on) and a count over it ends with 26 keys.
  for (int i = 0; i < 1000000; ++i) text += static_cast<char>('a' + (i * 7) % 26);
  std::vector<TeskObject> out;
  out.push_back(TeskObject::string(std::move(text)));
  return out;
}
// One 7 and 4299 threes make 4300 digits, the longest text CPython's int() accepts under its
// default limit; one more digit would make the host raise ValueError. The second list repeats the
// conversion 1000 times.
std::vector<TeskObject> digits_4300() {
  std::string text = "7";
  text += std::string(4299, '3');
  std::vector<TeskObject> out;
  out.push_back(TeskObject::string(std::move(text)));
  out.push_back(list_of(1000, TeskObject::integer));
  return out;
}
std::vector<TeskObject> ten() {
  std::vector<TeskObject> out;
  out.push_back(list_of(10, TeskObject::integer));
  return out;
}

// The two programs of a case should differ only in the call being measured, because whatever else
// differs ends up in the reported time. The target is an upper bound on the ratio; it is printed
// beside the result and not enforced.
struct Case {
  const char* name;
  Inputs in;
  const char* with;
  const char* without;
  double target;
};

}  // namespace

int main(int argc, char** argv) {
  install_builtins();
  install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::announce_host_cpython312();
  const Inputs S{{"S"}, int_texts, "S = [str(i * 7919 - 3000000) for i in range(1000000)]"};
  const Inputs F{{"F"}, float_texts, "F = ['%.6g' % (i * 1.37 + 0.001) for i in range(1000000)]"};
  const Inputs P{{"A", "B", "K"},
                 pair_lists,
                 "A = ['key' + str(i) for i in range(100000)]\nB = list(range(100000))\nK = list(range(10))"};
  const Inputs T{{"T"}, long_text, "T = ''.join(chr(97 + (i * 7) % 26) for i in range(1000000))"};
  const Inputs D{{"T", "R"}, digits_4300, "T = '7' + '3' * 4299\nR = list(range(1000))"};
  const Inputs R{{"R"}, ten, "R = list(range(10))"};
  // Work that belongs to the input rather than the constructor stays in both programs: range() and
  // zip() are also built by the programs without list() and dict(), and the import of Counter
  // appears on both sides.
  const Case cases[] = {
      {"int() of 10^6 texts", S, "for s in S:\n    x = int(s)\n", "for s in S:\n    x = s\n", 1.5},
      {"float() of 10^6 texts", F, "for s in F:\n    x = float(s)\n", "for s in F:\n    x = s\n", 2.0},
      {"list(range(10**6)) x10", R, "for r in R:\n    x = list(range(1000000))\n",
       "for r in R:\n    x = range(1000000)\n", 1.5},
      {"dict(zip()) 10^5 x10", P, "for k in K:\n    x = dict(zip(A, B))\n", "for k in K:\n    x = zip(A, B)\n", 1.5},
      {"Counter of 10^6 chars", T, "from collections import Counter\nx = Counter(T)\n",
       "from collections import Counter\nx = T\n", 2.0},
      {"int() of 4300 digits x1000", D, "for r in R:\n    x = int(T)\n", "for r in R:\n    x = T\n", 1.5},
  };
  std::printf("%-28s %10s %12s %8s %8s\n", "case", "jeq ms", "python ms", "ratio", "target");
  for (const Case& c : cases) {
    // An argument selects the cases whose name contains it, so "Counter" runs one case; without an
    // argument all of them run.
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    // best_of yields seconds, hence the factor 1000. Each program gets its own minimum of five
    // before the subtraction, so for a very cheap operation noise can make the difference small or
    // even negative.
    const double with = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(c.with, c.in); }) * 1000;
    const double without = jeq::bench::best_of(5, [&] { jeq::bench::run_with_inputs(c.without, c.in); }) * 1000;
    const double jeq_ms = with - without;
    const double py_ms = jeq::bench::host_setup_exec_ms(python, c.in.python_setup, c.with) -
                         jeq::bench::host_setup_exec_ms(python, c.in.python_setup, c.without);
    // The ratio divides the differences: 120 - 20 = 100 ms here against 90 - 10 = 80 ms on the
    // host prints 1.25. A host difference that is not positive prints 0.00, which means no usable
    // measurement and not a fast result.
    std::printf("%-28s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0, c.target);
  }
  return 0;
}
