// The re module in the virtual machine next to python3's re: each row times
// one operation over a text built outside the timing on both sides.
#include <cstdio>
#include <string>

#include "common/bench.h"
#include "common/vm_program.h"
#include "interp/builtins/builtins.h"
#include "interp/modules/modules.h"
#include "interp/types/re/engine.h"

using jeq::bench::best_of;
using jeq::bench::run_program;

namespace {

constexpr int kRuns = 3;

// The best time of python3 running `op` after `setup`, in milliseconds.
double python_ms(const std::string& setup, const std::string& op) {
  return jeq::bench::host_best_of_ms(jeq::bench::host_cpython312(), "import re\n" + setup, op, kRuns);
}

// The best time of the machine running `op` after `setup`, less the setup's.
double jeq_ms(const std::string& setup, const std::string& op) {
  const std::string base = "import re\n" + setup + "\n";
  const double setup_s = best_of(kRuns, [&] { run_program(base, 0); });
  const double all_s = best_of(kRuns, [&] { run_program(base + op + "\n", 0); });
  return std::max(0.0, all_s - setup_s) * 1000;
}

void row(const std::string& only, const std::string& name, const std::string& setup, const std::string& op,
         const char* target) {
  if (!only.empty() && name.find(only) == std::string::npos) return;
  const double j = jeq_ms(setup, op);
  const double p = python_ms(setup, op);
  std::printf("%-40s %10.2f %10.2f %8.2f %8s\n", name.c_str(), j, p, p > 0 ? j / p : 0.0, target);
  std::fflush(stdout);
}

}  // namespace

// An argument restricts the run to the rows whose name contains it.
int main(int argc, char** argv) {
  jeq::interp::install_builtins();
  jeq::interp::install_modules();
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string ascii_line = "alpha beta gamma key=123 user@example.com and more words\\n   # a note here\\n";
  const std::string mixed_line =
      "alpha \u03b2\u03ae\u03c4\u03b1 gamma \u6570\u636e key=123 user@\u4f8b\u5b50.com \u0437\u0430\u043c\u0435\u0442"
      "\u043a\u0430\\n   # \u0437\u0430\u043c\u0435\u0442\u043a\u0430\\n";
  const struct {
    const char* name;
    std::string setup;
  } texts[] = {
      {"ascii", "T = '" + ascii_line + "' * (10 * 1048576 // " + std::to_string(ascii_line.size() - 4) + ")"},
      {"mixed", "T = '" + mixed_line + "' * (10 * 1048576 // " + std::to_string(mixed_line.size() - 4) + ")"},
  };
  const struct {
    const char* name;
    const char* pattern;
  } patterns[] = {
      {"literal", "'gamma'"},        {"digits", "r'\\d+'"},     {"email", "r'\\b\\w+@\\w+\\.\\w+\\b'"},
      {"pairs", "r'(\\w+)=(\\d+)'"}, {"nocase", "'(?i)GAMMA'"}, {"comment", "r'(?m)^\\s*#.*$'"},
  };
  std::printf("%-40s %10s %10s %8s %8s\n", "case", "jeq ms", "python3 ms", "ratio", "target");
  for (const auto& t : texts) {
    for (const auto& p : patterns) {
      const std::string stem = std::string(t.name) + " " + p.name + " ";
      const std::string pat = p.pattern;
      row(only, stem + "search", t.setup, "r = re.search(" + pat + ", T)", "1.0");
      row(only, stem + "findall", t.setup, "r = re.findall(" + pat + ", T)", "1.0");
      row(only, stem + "sub", t.setup, "r = re.sub(" + pat + ", 'x', T)", "1.0");
      row(only, stem + "split", t.setup, "r = re.split(" + pat + ", T)", "1.0");
    }
  }
  const std::string greek = "G = '\u03b1\u03b2\u03b3\u03b4\u03b5 ' * (1048576 // 11)";
  row(only, "greek finditer+span 1 MiB", greek, "r = [m.span() for m in re.finditer(r'\\w+', G)]", "1.0");
  row(only, "10^6 re.search short, cached", "N = range(1000000)\ns = 'xxaabbbc'",
      "for i in N:\n    re.search('a+b+c', s)", "1.0");
  row(only, "10^6 p.search short, compiled", "N = range(1000000)\ns = 'xxaabbbc'\np = re.compile('a+b+c')",
      "for i in N:\n    p.search(s)", "1.0");
  // Rows without a target. python3's re has no backtracking limit: (a+)+$
  // over 40 characters would run for days there, so only the machine runs it.
  if (only.empty() || std::string("(a+)+$").find(only) != std::string::npos) {
    const double fail_ms =
        jeq_ms("s = 'a' * 40 + '!'", "try:\n    re.search(r'(a+)+$', s)\nexcept re.error:\n    pass");
    std::printf("%-40s %10.2f %10s %8s %8s\n", "(a+)+$ to the backtracking limit", fail_ms, "-", "-", "-");
  }
  if (only.empty() || std::string("jit").find(only) != std::string::npos) {
    const std::string setup = texts[1].setup;
    for (const char* pat : {"r'\\b\\w+@\\w+\\.\\w+\\b'", "r'(\\w+)=(\\d+)'"}) {
      const std::string op = std::string("r = re.findall(") + pat + ", T)";
      jeq::interp::re::set_jit_enabled(false);
      const double off = jeq_ms(setup, op);
      jeq::interp::re::set_jit_enabled(true);
      const double on = jeq_ms(setup, op);
      std::printf("%-40s %10.2f %10.2f %8.2f %8s\n", (std::string("jit off/on mixed findall ") + pat).c_str(), off, on,
                  on > 0 ? off / on : 0.0, "-");
    }
  }
  return 0;
}
