// find_match over a million paths against a last-component string compare,
// with the allocations made for paths that match nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "common/bench.h"
#include "policy/protected_paths.h"
#include "support/count_allocations.h"

namespace {

// Builds a reproducible set of paths, times find_match over it, then times a baseline that
// compares each path's last component with the pattern texts. The paths that find_match rejects
// are gathered in a separate pass and looked up once more between two readings of the allocation
// counter. Both timed loops run over the same paths, so their per-path costs can be divided.
std::vector<std::string> make_paths(size_t n) {
  const char* dirs[] = {"src", "lib", "tests", "docs", "app", "pkg", "internal", "web", "data", "scripts"};
  const char* names[] = {"main.py",   "util.py",   "README.md", "config.json", "index.ts",   "model.rs",
                         "setup.cfg", "notes.txt", "Makefile",  "data.csv",    "server.pem", ".env.local"};
  // The fixed seed yields the same paths on every run, which keeps results comparable.
  std::mt19937 rng(7);
  std::vector<std::string> paths;
  paths.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string p;
    int depth = 1 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) {
      p += dirs[rng() % std::size(dirs)];
      p += '/';
    }
    // About one path in twenty ends in a protected name.
    size_t pick = rng() % 200;
    // Picks 0 to 189 choose among the first ten names; 190 to 199, 10 of 200, choose one of the
    // last two. A pick of 193 gives index 11, ".env.local".
    p += names[pick < 190 ? pick % 10 : 10 + pick % 2];
    paths.push_back(std::move(p));
  }
  return paths;
}

std::string_view last_component(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

int main() {
  auto set = jeq::policy::ProtectedPathSet::builtin();
  std::vector<std::string> texts;
  for (const auto& pat : set.patterns()) texts.push_back(pat.text());
  auto paths = make_paths(1'000'000);

  size_t matches = 0;
  double ours = jeq::bench::best_of(3, [&] {
    // Reset for each repetition, so the printed count is for one pass and not the sum of three.
    matches = 0;
    for (const auto& p : paths)
      if (set.find_match(p, jeq::policy::AccessKind::Read)) ++matches;
  });

  size_t baseline_hits = 0;
  double baseline = jeq::bench::best_of(3, [&] {
    baseline_hits = 0;
    for (const auto& p : paths) {
      std::string_view last = last_component(p);
      // Texts are compared as plain strings, so hits may differ from matches. The break counts a
      // path once.
      for (const auto& t : texts)
        if (last == t) {
          ++baseline_hits;
          break;
        }
    }
  });

  std::vector<const std::string*> missing;
  for (const auto& p : paths)
    if (!set.find_match(p, jeq::policy::AccessKind::Read)) missing.push_back(&p);
  // The counter is read after the vector is filled, so its growth is not charged to the lookups.
  size_t misses = missing.size(), before = jeq::testing::allocation_counts().count;
  for (const std::string* p : missing) (void)set.find_match(*p, jeq::policy::AccessKind::Read);
  size_t miss_allocations = jeq::testing::allocation_counts().count - before;

  std::printf("find_match      %7.1f ns/path  (%zu matches)\n", ours * 1e9 / paths.size(), matches);
  std::printf("component cmp   %7.1f ns/path  (%zu hits)\n", baseline * 1e9 / paths.size(), baseline_hits);
  std::printf("ratio: %.2f (target <= 3)\n", ours / baseline);
  std::printf("allocations over %zu non-matching paths: %zu (target 0)\n", misses, miss_allocations);
  return 0;
}
