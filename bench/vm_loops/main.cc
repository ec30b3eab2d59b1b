// The step of a for loop and the store of its item, per item, in the
// virtual machine next to CPython 3.12: machine instructions counted by
// callgrind, and wall time.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bench.h"
#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/vm/run.h"

using namespace jeq::interp;

namespace {

// Each program loops over 700 items inside a function called `rounds`
// times; the count of 2,000 rounds less that of 1,000, over 700,000, is
// the cost of one item with the start-up and the calls' set-up cancelled.
constexpr int kItems = 700;
constexpr int kLow = 1000;
constexpr int kHigh = 2000;

struct Row {
  const char* name;
  const char* over;  // the expression looped over, of `ts`, `ns`, `s` or `d`
  const char* head;  // the loop's targets
  const char* body;  // one line
};

const Row kRows[] = {
    {"`pass` over instances", "ts", "t", "pass"},
    {"`pass` over small ints", "ns", "t", "pass"},
    {"`best = t` over instances", "ts", "t", "best = t"},
    {"`best = t` over small ints", "ns", "t", "best = t"},
    {"`if best is None: n += 1` over instances", "ts", "t", "if best is None: n += 1"},
    {"`if best is not None: n += 1` over instances", "ts", "t", "if best is not None: n += 1"},
    {"`if best is None or t.p > best.p: best = t`", "ts", "t", "if best is None or t.p > best.p: best = t"},
    {"`n += t.p`", "ts", "t", "n += t.p"},
    {"`n += t.get()` (a method call)", "ts", "t", "n += t.get()"},
    {"`pass` over a tuple of instances", "tt", "t", "pass"},
    {"`pass` over a str's characters", "s", "t", "pass"},
    {"`pass` over dict keys", "d", "t", "pass"},
    {"`for k, v in d.items(): pass`", "d.items()", "k, v", "pass"},
    {"`for i, t in enumerate(ts): pass`", "enumerate(ts)", "i, t", "pass"},
    {"`for a, b in zip(ts, ts): pass`", "zip(ts, ts)", "a, b", "pass"},
    {"`pass` over `range(700)`", "range(700)", "t", "pass"},
};

std::string program(const Row& r, int rounds) {
  const std::string n = std::to_string(kItems);
  return "class T:\n"
         "    def __init__(self, p):\n"
         "        self.p = p\n"
         "    def get(self):\n"
         "        return self.p\n"
         "ts = [T(i) for i in range(" +
         n +
         ")]\n"
         "tt = tuple(ts)\n"
         "ns = list(range(" +
         n +
         "))\n"
         "s = 'abcdefg' * " +
         std::to_string(kItems / 7) +
         "\n"
         "d = {i: ts[i] for i in range(" +
         n +
         ")}\n"
         "def f(ts, tt, ns, s, d):\n"
         "    best = None\n"
         "    n = 0\n"
         "    for " +
         r.head + " in " + r.over + ":\n        " + r.body +
         "\n"
         "    return n\n"
         "for _ in range(" +
         std::to_string(rounds) +
         "):\n"
         "    f(ts, tt, ns, s, d)\n";
}

// Runs a row's program in this process; a failed run ends the bench.
void run_in_vm(const Row& r, int rounds) {
  auto compiled = CompiledProgram::compile(program(r, rounds), "loops.py", {});
  if (!compiled.ok()) {
    std::fprintf(stderr, "compile failed: %s\n", r.name);
    std::exit(1);
  }
  PrintWriter print = PrintWriter::disabled();
  RunProgress p = run_start(std::move(*compiled), {}, ResourceTracker{}, print);
  if (!p.get<RunComplete>()) {
    std::fprintf(stderr, "run failed: %s\n", r.name);
    std::exit(1);
  }
}

// The instructions callgrind counts for a command, or -1.
double callgrind_count(const std::string& command) {
  const std::string out =
      jeq::bench::run_command("valgrind --tool=callgrind --callgrind-out-file=/dev/null " + command + " 2>&1");
  const size_t at = out.find("Collected :");
  return at == std::string::npos ? -1 : std::strtod(out.c_str() + at + 11, nullptr);
}

std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Instructions per item of this binary's VM and of the host CPython for a row.
struct Counts {
  double jeq;
  double python;
};
Counts per_item(const std::string& self, const std::string& python, size_t index) {
  auto vm = [&](int rounds) {
    return callgrind_count(self + " --run " + std::to_string(index) + " " + std::to_string(rounds));
  };
  auto host = [&](int rounds) { return callgrind_count(python + " -c " + shell_quote(program(kRows[index], rounds))); };
  const double items = static_cast<double>(kHigh - kLow) * kItems;
  return {(vm(kHigh) - vm(kLow)) / items, (host(kHigh) - host(kLow)) / items};
}

}  // namespace

// `--run I R` runs row I with R rounds (what callgrind counts); a text
// argument runs only the rows whose name holds it.
int main(int argc, char** argv) {
  install_builtins();
  if (argc == 4 && std::string(argv[1]) == "--run") {
    const size_t index = std::strtoul(argv[2], nullptr, 10);
    if (index >= std::size(kRows)) return 2;
    run_in_vm(kRows[index], std::atoi(argv[3]));
    return 0;
  }
  const std::string only = argc > 1 ? argv[1] : "";
  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = '\0';
  const std::string python = jeq::bench::announce_host_cpython312();
  std::printf(
      "| loop body, inside a function, 700 items | jeq instr/item | CPython instr/item | ratio | wall ratio |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const Row& r = kRows[i];
    if (!only.empty() && std::string(r.name).find(only) == std::string::npos) continue;
    const Counts c = per_item(self, python, i);
    const double jeq_ms = jeq::bench::best_of(5, [&] { run_in_vm(r, kLow); }) * 1000;
    const double py_ms =
        jeq::bench::host_best_of_ms(python, "src = compile(\"\"\"" + program(r, kLow) + "\"\"\", 'loops', 'exec')",
                                    "exec(src, {})", 5);
    std::printf("| %s | %.0f | %.0f | %.2f | %.2f |\n", r.name, c.jeq, c.python, c.python > 0 ? c.jeq / c.python : 0.0,
                py_ms > 0 ? jeq_ms / py_ms : 0.0);
    std::fflush(stdout);
  }
  return 0;
}
