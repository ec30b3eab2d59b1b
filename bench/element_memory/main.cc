// Memory per element of small objects: the smallest memory limit under
// which a comprehension of 10^5 elements completes under tesk-dev, against
// what CPython 3.12's tracemalloc traces for the same comprehension.
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/bench.h"
#include "common/process.h"

namespace {

constexpr int64_t kElements = 100000;

struct Kind {
  const char* name;
  const char* prelude;  // definitions made before the measured line
  const char* element;  // the comprehension's element expression over i
  double target;        // at most this many times CPython's bytes
};

std::string comprehension(const Kind& k) {
  return std::string(k.prelude) + "x = [" + k.element + " for i in range(" + std::to_string(kElements) + ")]\n";
}

std::string write_temp(const std::string& text) {
  char path[] = "/tmp/jeq-bench-memory-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok ? path : "";
}

bool completes_within(const std::string& tesk, const std::string& file, uint64_t limit) {
  const jeq::bench::ProcessRun r =
      jeq::bench::run_process({tesk, "run", file, "--memory-limit", std::to_string(limit)});
  return r.started && r.status == 0;
}

// The smallest --memory-limit under which the program completes, to within
// `step` bytes; 0 when it fails even with a gigabyte.
uint64_t smallest_limit(const std::string& tesk, const std::string& source, uint64_t step) {
  const std::string file = write_temp(source);
  if (file.empty()) return 0;
  uint64_t lo = 0;  // fails
  uint64_t hi = uint64_t(1) << 30;
  if (!completes_within(tesk, file, hi)) hi = 0;
  while (hi != 0 && hi - lo > step) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (completes_within(tesk, file, mid) ? hi : lo) = mid;
  }
  unlink(file.c_str());
  return hi;
}

// The bytes CPython's tracemalloc traces for the comprehension alone.
double cpython_traced(const std::string& python, const Kind& k) {
  const std::string script = std::string("import tracemalloc\n") + k.prelude +
                             "tracemalloc.start()\nbefore = tracemalloc.get_traced_memory()[0]\nx = [" + k.element +
                             " for i in range(" + std::to_string(kElements) +
                             ")]\nprint(tracemalloc.get_traced_memory()[0] - before)\n";
  return jeq::bench::host_script_number(python, script);
}

}  // namespace

// An argument restricts the run to the kinds whose name contains it.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string python = jeq::bench::announce_host_cpython312();
  const std::string tesk = jeq::bench::tesk_dev_path();
  const char* const kPoint = "class P:\n    def __init__(self, a, b):\n        self.a = a\n        self.b = b\n";
  const Kind kinds[] = {
      {"one-item lists", "", "[i]", 1.5},
      {"pairs (tuples)", "", "(i, i)", 1.5},
      {"short str", "", "str(i)", 1.5},
      {"one-entry dicts", "", "{i: i}", 1.2},
      {"two-attribute instances", kPoint, "P(i, i)", 1.5},
  };
  std::printf(
      "bytes per element of a comprehension of %lld; jeq: smallest --memory-limit / n; cpython:\n"
      "tracemalloc's traced bytes / n\n",
      static_cast<long long>(kElements));
  std::printf("%-26s %10s %10s %8s %8s\n", "kind", "jeq", "cpython", "ratio", "target");
  for (const Kind& k : kinds) {
    if (!only.empty() && std::string(k.name).find(only) == std::string::npos) continue;
    const uint64_t full = smallest_limit(tesk, comprehension(k), 100);
    const double py = cpython_traced(python, k) / kElements;
    if (full == 0 || py <= 0) {
      std::printf("%-26s failed\n", k.name);
      continue;
    }
    const double per = static_cast<double>(full) / kElements;
    std::printf("%-26s %10.1f %10.1f %8.2f %8.1f\n", k.name, per, py, per / py, k.target);
  }
  return 0;
}
