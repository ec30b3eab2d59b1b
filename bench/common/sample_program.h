// The generated Python program that the front-end benches parse, analyse
// and compile next to the host's compile(): blocks of accepted constructs
// (nested defs and closures, comprehensions, f-strings, try/with, classes
// with annotations, lambdas with defaults) repeated to a size.
#pragma once

#include <cstddef>
#include <string>

namespace jeq::bench {

// One block; `i` keeps names distinct.
inline std::string sample_block(int i) {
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
  s += "    pairs = {k: [v + w for w in rest] for k, v in zip(items, squares)}\n";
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
  s += "    pick = lambda j, d=scale: squares[j] * d + total\n";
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
  s += "print(len(value_" + n + "), sorted(value_" + n + "))\n";
  s += "\n";
  return s;
}

// Blocks repeated until the text has at least `bytes` bytes.
inline std::string sample_program(size_t bytes) {
  std::string s;
  for (int i = 0; s.size() < bytes; ++i) s += sample_block(i);
  return s;
}

}  // namespace jeq::bench
