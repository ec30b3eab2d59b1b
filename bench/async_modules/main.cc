// asyncio and imports in the virtual machine next to python3: asyncio.run of
// a gather of 10^4 trivial coroutines, 10^5 awaits of a trivial coroutine in
// a loop, and 10^4 imports of math against python3 building a dict of the
// same 56 entries.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"
#include "interp/modules/table.h"
#include "interp/value/static_string.h"

using jeq::bench::run_program;

namespace {

// A dict display of math's 56 names, each with a float.
std::string math_dict_display() {
  std::string out = "{";
  for (const auto& a : jeq::interp::modules::module_table(5).attrs()) {
    const auto id = a.name;
    out +=
        "'" + std::string(id < 128 ? jeq::interp::one_char_text(id) : jeq::interp::static_string_text(id)) + "': 1.5, ";
  }
  return out + "}";
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  struct Case {
    std::string name;
    std::string source;
    std::string host_source;  // empty: the same program
    size_t n;
    double target;
  };
  const std::string coroutine = "import asyncio\nasync def w():\n    return 1\n";
  const Case cases[] = {
      {"gather 10^4",
       coroutine + "async def main():\n    return await asyncio.gather(*[w() for x in L])\n"
                   "asyncio.run(main())\n",
       "", 10000, 1.0},
      {"await 10^5", coroutine + "async def main():\n    for x in L:\n        await w()\nasyncio.run(main())\n", "",
       100000, 1.5},
      {"import math", "for x in L:\n    import math\n", "for x in L:\n    d = " + math_dict_display() + "\n", 10000,
       2.0},
  };
  std::printf("%-12s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    const double jeq_ms = jeq::bench::best_of(7, [&] { run_program(c.source, c.n); }) * 1000;
    const double py_ms = jeq::bench::host_exec_ms(c.host_source.empty() ? c.source : c.host_source, c.n, 7);
    std::printf("%-12s %10.2f %12.2f %8.2f %8.1f\n", c.name.c_str(), jeq_ms, py_ms, py_ms > 0 ? jeq_ms / py_ms : 0.0,
                c.target);
  }
  return 0;
}
