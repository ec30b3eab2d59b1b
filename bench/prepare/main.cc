// Scope analysis of generated programs next to their conversion, and of
// chains of nested defs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/sample_program.h"
#include "interp/prepare/preparer.h"
#include "interp/tree/convert.h"
#include "interp/tree/program.h"

namespace {

using Clock = std::chrono::steady_clock;
using jeq::interp::Body;
using jeq::interp::Interns;
using jeq::interp::NamespaceMap;

// `levels` nested defs; the innermost reads `x`, bound by the outermost.
std::string chain(int levels) {
  // For two levels this gives def f0(a0) holding x = 1 and def f1(a1), whose body, indented by
  // eight spaces, is return x.
  std::string s;
  for (int i = 0; i < levels; ++i) {
    s += std::string(static_cast<size_t>(i) * 4, ' ') + "def f" + std::to_string(i) + "(a" + std::to_string(i) + "):\n";
    if (i == 0) s += "    x = 1\n";
  }
  s += std::string(static_cast<size_t>(levels) * 4, ' ') + "return x\n";
  return s;
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Never returns, so callers may use the result right after their check.
[[noreturn]] void fail(const char* what, const jeq::interp::ParseError& e) {
  std::fprintf(stderr, "%s failed: %s at %u\n", what, e.message.c_str(), e.position.start_byte);
  std::exit(1);
}

// Best conversion and best preparation time over `runs` runs.
std::pair<double, double> best_of(int runs, const std::string& text) {
  double convert = 1e30;
  double prepare = 1e30;
  for (int r = 0; r < runs; ++r) {
    // Fresh for each round, so no round profits from names interned earlier; conversion and
    // preparation within a round share it.
    Interns interns;
    auto t0 = Clock::now();
    auto parsed = jeq::interp::parse_program(text, "<jeq>", interns);
    convert = std::min(convert, ms_since(t0));
    if (!parsed.ok()) fail("conversion", parsed.error());
    // Preparation consumes the body, which is why each round converts the text again.
    Body body = std::move(parsed).value();
    NamespaceMap module;
    // Restarted here so that the error check and the move stay outside the preparation time.
    t0 = Clock::now();
    auto prepared = jeq::interp::prepare_module(std::move(body), interns, module);
    prepare = std::min(prepare, ms_since(t0));
    if (!prepared.ok()) fail("preparation", prepared.error());
  }
  // The two minima are taken separately and may come from different rounds.
  return {convert, prepare};
}

}  // namespace

int main() {
  std::printf("%10s %12s %12s %8s\n", "bytes", "convert ms", "prepare ms", "ratio");
  for (size_t kib : {256, 512, 1024}) {
    const std::string text = jeq::bench::sample_program(kib * 1024);
    const auto [convert, prepare] = best_of(5, text);
    std::printf("%10zu %12.2f %12.2f %8.2f\n", text.size(), convert, prepare, prepare / convert);
  }
  std::printf("\n%10s %12s\n", "nested", "prepare ms");
  double at50 = 0;
  for (int levels : {25, 50, 100}) {
    const double ms = best_of(50, chain(levels)).second;
    std::printf("%10d %12.4f", levels, ms);
    if (levels == 50) at50 = ms;
    // Relies on 50 coming before 100 in the list, since at50 is set there. Doubling the depth
    // gives about 2 if time grows linearly with depth and about 4 if quadratically; the
    // indentation alone makes the text grow faster than the depth.
    if (levels == 100) std::printf("   time(100) / time(50) = %.2f", ms / at50);
    std::printf("\n");
  }
  return 0;
}
