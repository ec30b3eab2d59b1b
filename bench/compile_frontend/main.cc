// CompiledProgram::compile of generated programs of 0.25, 1 and 2 MiB, next
// to the host Python's compile() of the same text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/bench.h"
#include "interp/compile/program.h"

namespace {

using Clock = std::chrono::steady_clock;

// One block of accepted constructs; `i` keeps names distinct.
std::string block(int i) {
  const std::string n = std::to_string(i);
  std::string s;
  s += "def outer_" + n + "(items, scale=2, *rest, key=None, **opts):\n";
  s += "    total = 0\n";
  s += "    def inner(v):\n";
  s += "        nonlocal total\n";
  s += "        total += v * scale\n";
  s += "        return total\n";
  s += "    squares = [x * x for x in items if x % 3 != 1]\n";
  s += "    lookup = {k: v for k, v in zip(items, squares)}\n";
  s += "    cells = [lambda: x + y for x in items for y in squares]\n";
  s += "    label = f'{len(items):>8} items, total {total:,.2f} ({key!r}) {scale=}'\n";
  s += "    for idx, value in enumerate(squares):\n";
  s += "        if value > 100 and idx % 2 == 0:\n";
  s += "            inner(value)\n";
  s += "        elif value < 0 or not value:\n";
  s += "            continue\n";
  s += "        else:\n";
  s += "            total -= 1\n";
  s += "    try:\n";
  s += "        result = lookup[items[0]] / (total - 1)\n";
  s += "        if result > 10:\n";
  s += "            return result\n";
  s += "    except (ZeroDivisionError, KeyError) as exc:\n";
  s += "        result = None\n";
  s += "    finally:\n";
  s += "        opts['done'] = True\n";
  s += "    with open('data_" + n + ".txt') as fh, ctx() as (a, b):\n";
  s += "        data = fh.read().split(',')\n";
  s += "    return {'label': label, 'result': result, 'data': [*data, *rest], 'set': {1, 2, 3}}\n";
  s += "\n";
  s += "class Record_" + n + ":\n";
  s += "    '''A record.'''\n";
  s += "    name: str = 'r" + n + "'\n";
  s += "    size: 'int' = 0\n";
  s += "    def grow(self, by=1):\n";
  s += "        self.size += by\n";
  s += "        return lambda k=by: (self.size, k, (1, 2.5, b'x', None, ...))\n";
  s += "\n";
  s += "value_" + n + " = outer_" + n + "(list(range(10)), key='k" + n + "')\n";
  s += "\n";
  return s;
}

std::string program(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += block(i);
  return s;
}

double best_of(int runs, const std::string& text) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    std::string copy = text;
    const auto t0 = Clock::now();
    auto result = jeq::interp::CompiledProgram::compile(std::move(copy), "<jeq>", {});
    const auto t1 = Clock::now();
    if (!result.ok()) {
      std::fprintf(stderr, "compilation failed: %s\n", result.error().message.value_or("").c_str());
      std::exit(1);
    }
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const int runs = 5;
  std::printf("%10s %12s %14s %8s\n", "bytes", "jeq ms", "python3 ms", "ratio");
  double at_1m = 0;
  double at_2m = 0;
  for (size_t kib : {256, 1024, 2048}) {
    const std::string text = program(kib * 1024);
    const double ours = best_of(runs, text);
    const double host = jeq::bench::host_compile_ms(text, runs);
    if (kib == 1024) at_1m = ours;
    if (kib == 2048) at_2m = ours;
    if (host > 0) {
      std::printf("%10zu %12.2f %14.2f %8.2f\n", text.size(), ours, host, ours / host);
    } else {
      std::printf("%10zu %12.2f %14s %8s\n", text.size(), ours, "-", "-");
    }
  }
  std::printf("2 MiB / 1 MiB: %.2f\n", at_2m / at_1m);
  return 0;
}
