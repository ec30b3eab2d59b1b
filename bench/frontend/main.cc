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
#include "common/sample_program.h"
#include "interp/tree/convert.h"
#include "interp/tree/program.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each run gets an empty Interns, so no run profits from names stored by an earlier one. Its
// construction falls before the clock starts, and the result is destroyed only after the second
// reading, so neither is counted.
double best_of(int runs, const std::string& text) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    jeq::interp::Interns interns;
    const auto t0 = Clock::now();
    auto result = jeq::interp::parse_program(text, "<jeq>", interns);
    const auto t1 = Clock::now();
    // A failure ends the bench and names the byte offset where the conversion stopped, which
    // locates the construct in the generated text.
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
  // The sizes double from row to row, so with linear cost the jeq time should also about double:
  // 10, 20, 40 ms.
  for (size_t kib : {256, 512, 1024}) {
    const std::string text = jeq::bench::sample_program(kib * 1024);
    const double ours = best_of(runs, text);
    const double host = jeq::bench::host_compile_ms(text, runs);
    // Dashes stand in when the host gave no positive time to divide by.
    if (host > 0) {
      std::printf("%10zu %12.2f %14.2f %8.2f\n", text.size(), ours, host, ours / host);
    } else {
      std::printf("%10zu %12.2f %14s %8s\n", text.size(), ours, "-", "-");
    }
  }
  return 0;
}
