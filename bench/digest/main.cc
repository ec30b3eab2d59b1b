// Domain digest throughput against b3sum on the same bytes, and VPath::parse
// cost. Prints ratios; run by hand in a Release build.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/bench.h"
#include "vfs/digest.h"
#include "vfs/path.h"

namespace {

// Returns the best wall time in seconds of a whole b3sum process, start-up included. The path goes
// into the shell command unquoted, so it must hold no spaces or shell characters; the mkstemp name
// in main meets this.
double b3sum_seconds(const std::string& path) {
  std::string cmd = "b3sum --num-threads 1 --no-names " + path + " > /dev/null";
  return jeq::bench::best_of(5, [&] {
    // A missing or failing b3sum returns at once and would otherwise be taken for a very fast run.
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "b3sum failed; is it installed?\n");
      std::exit(1);
    }
  });
}

// Asking for the version hashes nothing, so this time is about the cost of the shell and of
// starting the process, which main subtracts.
double process_start_seconds() {
  return jeq::bench::best_of(5, [] { (void)std::system("b3sum --version > /dev/null"); });
}

// The summed text lengths, printed as a last digit, keep the parse from being optimised away. The
// result is dereferenced unchecked, so the text must be a path that parses. A best time of 0.2 s
// prints as 100 ns per parse.
void bench_parse(const char* label, std::string_view text) {
  constexpr int kIters = 2'000'000;
  size_t sink = 0;
  double s = jeq::bench::best_of(3, [&] {
    for (int i = 0; i < kIters; ++i) sink += jeq::vfs::VPath::parse(text)->text().size();
  });
  std::printf("VPath::parse %-8s %-40s %7.1f ns/parse (%zu)\n", label, std::string(text).c_str(), s * 1e9 / kIters,
              sink % 10);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  std::vector<uint8_t> data(mib << 20);
  // A fixed seed gives the same bytes, and so the same printed digest, on each run of one size.
  // The size is a multiple of 2^20, so steps of 8 fill the buffer completely.
  std::mt19937_64 rng(42);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }

  // A writable array, because mkstemp puts the real name in place of the X characters.
  char path[] = "/tmp/jeq-bench-digest-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0 || write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    std::perror("temporary file");
    return 1;
  }
  close(fd);

  jeq::vfs::Digest d{};
  double ours = jeq::bench::best_of(5, [&] { d = jeq::vfs::domain_digest(jeq::vfs::tag::kDiff, data); });
  // b3sum's time includes starting the process; take that out.
  double theirs = b3sum_seconds(path) - process_start_seconds();
  unlink(path);

  double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("domain digest  %8.0f MB/s  (%s...)\n", mb / ours, jeq::vfs::digest_hex(d).substr(0, 16).c_str());
  std::printf("b3sum -t1      %8.0f MB/s\n", mb / theirs);
  // Times are inverse to speed, so theirs goes on top: 0.18 s for b3sum and 0.20 s here print
  // 0.90.
  std::printf("ratio ours/b3sum: %.2f (target >= 0.9)\n", theirs / ours);

  bench_parse("normal", "src/vfs/path/observation.cc");
  bench_parse("folding", "./src//vfs/../vfs\\path/observation.cc/");
  return 0;
}
