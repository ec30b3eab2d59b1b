// Whole programs under the Release tesk-dev next to CPython 3.12: each
// program runs several times on both sides, alternating, and the medians
// are compared; the printed outputs must be equal.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/bench.h"
#include "common/process.h"

namespace {

// Each name is a .py file under JEQ_PROGRAMS_DIR that main runs as a fresh process on both sides,
// so startup is part of the measured time. A program yields a ratio only if all its runs succeed
// with equal output; otherwise its row shows the reason and the exit status becomes 1, while the
// remaining programs still run. The ratios are combined at the end into a geometric mean.
const char* const kPrograms[] = {
    "sched_sim",    "records_sort", "nbody",          "text_format",   "word_count",    "recursion",
    "permutations", "json_regex",   "comprehensions", "collatz_cache", "spectral_norm", "life_grid",
};

// Sorts its own copy. An even count averages the two middle values: 1, 2, 4, 9 gives 3. The input
// must not be empty, which runs >= 1 ensures.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage() {
  std::fprintf(stderr, "usage: bench_programs [--runs N] [name ...]\n");
  return 2;
}

}  // namespace

// Arguments: --runs N (default 5), then program names (or parts of them)
// to restrict the run to.
int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) {
      // The bound is checked before ++i reads the next argument. atoi gives 0 for text that is no
      // number, so that is refused too.
      if (i + 1 >= argc || (runs = std::atoi(argv[++i])) < 1) return usage();
    } else {
      only.push_back(argv[i]);
    }
  }
  const std::string python = jeq::bench::announce_host_cpython312();
  const std::string tesk = jeq::bench::tesk_dev_path();
  std::printf("jeq: %s run (median of %d runs each, alternating)\n", tesk.c_str(), runs);
  std::printf("%-16s %10s %12s %8s\n", "program", "jeq ms", "cpython ms", "ratio");
  double log_sum = 0;
  int counted = 0;
  bool all_equal = true;
  for (const char* name : kPrograms) {
    if (!only.empty() &&
        std::none_of(only.begin(), only.end(), [&](const std::string& o) { return std::strstr(name, o.c_str()); })) {
      continue;
    }
    const std::string file = std::string(JEQ_PROGRAMS_DIR) + "/" + name + ".py";
    std::vector<double> jeq_s, py_s;
    std::string failure;
    // The first failure ends the repetitions for this program.
    for (int r = 0; r < runs && failure.empty(); ++r) {
      jeq::bench::ProcessRun j = jeq::bench::run_process({tesk, "run", file});
      jeq::bench::ProcessRun p = jeq::bench::run_process({python, file});
      if (!j.started || j.status != 0 || !jeq::bench::strip_ok_line(j.out)) {
        failure = "the jeq run failed";
      } else if (!p.started || p.status != 0) {
        failure = "the CPython run failed";
      } else if (j.out != p.out) {
        failure = "outputs differ";
      }
      // Times of a failed run are stored as well, but the failure branch below skips the medians.
      jeq_s.push_back(j.seconds);
      py_s.push_back(p.seconds);
    }
    if (!failure.empty()) {
      std::printf("%-16s %s\n", name, failure.c_str());
      all_equal = false;
      continue;
    }
    const double jm = median(jeq_s) * 1000;
    const double pm = median(py_s) * 1000;
    std::printf("%-16s %10.1f %12.1f %8.2f\n", name, jm, pm, jm / pm);
    // Summing logarithms makes opposite ratios cancel: 0.5 and 2 average to 1, where a plain mean
    // would give 1.25.
    log_sum += std::log(jm / pm);
    ++counted;
  }
  if (counted > 0) std::printf("%-16s %10s %12s %8.2f\n", "geometric mean", "", "", std::exp(log_sum / counted));
  return all_equal ? 0 : 1;
}
