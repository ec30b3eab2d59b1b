// Parse plus conversion of generated programs of 0.25, 0.5 and 1 MiB, next
// to the host Python's compile() of the same text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/bench.h"
#include "interp/tree/convert.h"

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
  s += "    label = f'{len(items):>8} items, total {total:,.2f} ({key!r})'\n";
  s += "    for idx, value in enumerate(squares):\n";
  s += "        if value > 100 and idx % 2 == 0:\n";
  s += "            inner(value)\n";
  s += "        elif value < 0 or not value:\n";
  s += "            continue\n";
  s += "        else:\n";
  s += "            total -= 1\n";
  s += "    try:\n";
  s += "        result = lookup[items[0]] / (total - 1)\n";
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
    jeq::interp::Interns interns;
    const auto t0 = Clock::now();
    auto result = jeq::interp::parse_program(text, "<jeq>", interns);
    const auto t1 = Clock::now();
    if (!result.ok()) {
      std::fprintf(stderr, "conversion failed: %s at %u\n", result.error().message.c_str(),
                   result.error().position.start_byte);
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
  for (size_t kib : {256, 512, 1024}) {
    const std::string text = program(kib * 1024);
    const double ours = best_of(runs, text);
    const double host = jeq::bench::host_compile_ms(text, runs);
    if (host > 0) {
      std::printf("%10zu %12.2f %14.2f %8.2f\n", text.size(), ours, host, ours / host);
    } else {
      std::printf("%10zu %12.2f %14s %8s\n", text.size(), ours, "-", "-");
    }
  }
  return 0;
}
