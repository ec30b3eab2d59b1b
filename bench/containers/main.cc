// The container methods and operators in the virtual machine next to
// CPython 3.12: each case runs its program with the operations and its
// setup alone, on both sides, and compares the differences, so that building
// the containers and running the loop are not counted.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

namespace {

struct Case {
  const char* name;
  size_t n;  // the length of the input list L = [0, n)
  std::string setup;
  std::string op;
  double target = 1.5;  // at most this many times CPython's time
};

double jeq_ms(const std::string& source, size_t n) {
  return jeq::bench::best_of(5, [&] { jeq::bench::run_program(source, n); }) * 1000;
}

double host_ms(const std::string& python, const std::string& source, size_t n) {
  return jeq::bench::host_setup_exec_ms(python, "L = list(range(" + std::to_string(n) + "))", source);
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::host_cpython312();
  // Removal keeps insertion order exactly by shifting and refiling (linear
  // in the container's size), so the removal cases work on a one-entry
  // container: they measure the method, not the shift.
  const std::string kMissSetup = "d = {i: i for i in L}\nM = [i * 2654435761 % 2 ** 40 + len(L) for i in L]\n";
  // Instances of a class without __eq__, the sought one last: each search
  // compares all 700, and remove with append puts it back where it was.
  const std::string kObjects =
      "class T:\n    def __init__(self, n):\n        self.n = n\nts = [T(i) for i in range(700)]\nx = ts[-1]\n"
      "for i in L:\n";
  const std::string kPair = "class T:\n    pass\nx = T()\ny = T()\nfor i in L:\n";
  const Case cases[] = {
      {"10^6 dict.get", 1000000, "d = {i: i for i in L}\nfor i in L:\n    pass\n",
       "d = {i: i for i in L}\nfor i in L:\n    d.get(i)\n"},
      {"10^6 dict.setdefault", 1000000, "d = {}\nfor i in L:\n    pass\n",
       "d = {}\nfor i in L:\n    d.setdefault(i, 0)\n"},
      {"10^6 dict.pop", 1000000, "d = {}\nfor i in L:\n    d[0] = i\n",
       "d = {}\nfor i in L:\n    d[0] = i\n    d.pop(0)\n"},
      {"10^6 set.add", 1000000, "s = set()\nfor i in L:\n    pass\n", "s = set()\nfor i in L:\n    s.add(i)\n"},
      {"10^6 set.discard", 1000000, "s = {0}\nfor i in L:\n    s.add(0)\n",
       "s = {0}\nfor i in L:\n    s.add(0)\n    s.discard(0)\n"},
      {"10^6 deque append+popleft", 1000000, "from collections import deque\nd = deque()\nfor i in L:\n    pass\n",
       "from collections import deque\nd = deque()\nfor i in L:\n    d.append(i)\nfor i in L:\n    d.popleft()\n"},
      {"| & - ^ of 10^5 sets", 100000, "a = set(L)\nb = {i + 50000 for i in L}\n",
       "a = set(L)\nb = {i + 50000 for i in L}\nx = a | b\ny = a & b\nz = a - b\nw = a ^ b\n"},
      // Misses of scattered keys among consecutive int keys, which hash to
      // themselves.
      {"10^5 dict misses", 100000, kMissSetup + "for k in M:\n    pass\n", kMissSetup + "for k in M:\n    k in d\n",
       1.2},
      {"10^6 dict misses", 1000000, kMissSetup + "for k in M:\n    pass\n", kMissSetup + "for k in M:\n    k in d\n",
       1.2},
      {"list.index over 10^6", 1000000, "x = 0\n", "x = L.index(999999)\n"},
      {"3000 x in 700 objects", 3000, kObjects + "    pass\n", kObjects + "    x in ts\n", 1.0},
      {"3000 index of 700 objects", 3000, kObjects + "    pass\n", kObjects + "    ts.index(x)\n", 1.0},
      {"3000 count of 700 objects", 3000, kObjects + "    pass\n", kObjects + "    ts.count(x)\n", 1.0},
      {"3000 remove+append objects", 3000, kObjects + "    pass\n", kObjects + "    ts.remove(x)\n    ts.append(x)\n",
       1.0},
      {"2*10^6 x == y of objects", 2000000, kPair + "    pass\n", kPair + "    x == y\n", 1.0},
      {"most_common of 10^5", 100000, "from collections import Counter\nc = Counter({i: i * 7919 % 1000 for i in L})\n",
       "from collections import Counter\nc = Counter({i: i * 7919 % 1000 for i in L})\nx = c.most_common()\n"},
  };
  std::printf("%-28s %10s %12s %8s %8s\n", "case", "jeq ms", "cpython ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    const double jeq = jeq_ms(c.op, c.n) - jeq_ms(c.setup, c.n);
    const double py = host_ms(python, c.op, c.n) - host_ms(python, c.setup, c.n);
    std::printf("%-28s %10.2f %12.2f %8.2f %8.1f\n", c.name, jeq, py, py > 0 ? jeq / py : 0.0, c.target);
  }
  return 0;
}
