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
#include "common/sample_program.h"
#include "interp/compile/program.h"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the shortest of the runs in milliseconds, since the minimum is the time least disturbed
// by other work on the machine. compile takes its source by move, so each run needs a string of
// its own; the copy is made before the clock starts and is not counted.
double best_of(int runs, const std::string& text) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    std::string copy = text;
    const auto t0 = Clock::now();
    auto result = jeq::interp::CompiledProgram::compile(std::move(copy), "<jeq>", {});
    const auto t1 = Clock::now();
    // A rejected program ends the bench, so the time of a failed compile never enters the table.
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
    const std::string text = jeq::bench::sample_program(kib * 1024);
    const double ours = best_of(runs, text);
    const double host = jeq::bench::host_compile_ms(text, runs);
    // The two largest sizes are kept for the growth figure after the loop, so 1024 and 2048 must
    // stay in the list of sizes: without 1024 the divisor there would remain 0.
    if (kib == 1024) at_1m = ours;
    if (kib == 2048) at_2m = ours;
    // A host time that is not positive gives no ratio, so dashes are printed.
    if (host > 0) {
      std::printf("%10zu %12.2f %14.2f %8.2f\n", text.size(), ours, host, ours / host);
    } else {
      std::printf("%10zu %12.2f %14s %8s\n", text.size(), ours, "-", "-");
    }
  }
  // Compares growth rather than speed: 40 ms at 1 MiB and 80 ms at 2 MiB print 2.00, which is
  // linear, and a clearly larger figure means superlinear compile time.
  std::printf("2 MiB / 1 MiB: %.2f\n", at_2m / at_1m);
  return 0;
}
