// Decoding 64 MB of bytes in the virtual machine next to CPython 3.12:
// mixed-script UTF-8, ASCII, and UTF-16. Each program is timed with its
// setup (building the bytes) and the setup alone is subtracted; CPython
// runs the setup untimed. Both sides drop the decoded text inside the
// timed program: the machine frees every value when its run ends, and
// CPython would otherwise free it outside the timing.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"

namespace {

struct Case {
  std::string name;
  std::string setup;
  std::string op;
  double target;
};

double jeq_ms(const Case& c) {
  auto run = [](const std::string& source) { jeq::bench::run_program(source, 0); };
  const double with_op = jeq::bench::best_of(5, [&] { run(c.setup + c.op); });
  const double setup = jeq::bench::best_of(5, [&] { run(c.setup); });
  return (with_op - setup) * 1000;
}

// Bytes of about 64 MB: `unit` (a str) encoded, repeated.
std::string bytes_setup(const std::string& unit, const std::string& encoding) {
  return "u = " + unit + ".encode('" + encoding + "')\nb = u * (67108864 // len(u))\n";
}

}  // namespace

// An argument restricts the run to the cases whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string python = jeq::bench::announce_host_cpython312();
  const std::string only = argc > 1 ? argv[1] : "";
  // Latin with accents, Greek, Cyrillic, CJK and an emoji, with ASCII between.
  const std::string mixed = "'Grüße, Ελληνικά и русский текст, 中文字符と日本語 😀 plain ASCII words. '";
  const Case cases[] = {
      {"utf-8 mixed 64 MB", bytes_setup(mixed, "utf-8"), "x = str(b, 'utf-8')\nx = None\n", 1.5},
      {"utf-8 ascii 64 MB", bytes_setup("'abcdefgh'", "utf-8"), "x = str(b, 'utf-8')\nx = None\n", 1.2},
      {"ascii 64 MB", bytes_setup("'abcdefgh'", "ascii"), "x = str(b, 'ascii')\nx = None\n", 1.2},
      {"utf-16 mixed 64 MB", bytes_setup(mixed, "utf-16-le"), "x = str(b, 'utf-16-le')\nx = None\n", 2.0},
      {"utf-16 ascii 64 MB", bytes_setup("'abcdefgh'", "utf-16-le"), "x = str(b, 'utf-16-le')\nx = None\n", 2.0},
  };
  std::printf("%-22s %10s %12s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const Case& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    const double jeq = jeq_ms(c);
    const double py = jeq::bench::host_setup_exec_ms(python, c.setup, c.op);
    std::printf("%-22s %10.2f %12.2f %8.2f %8.1f\n", c.name.c_str(), jeq, py, py > 0 ? jeq / py : 0.0, c.target);
  }
  return 0;
}
