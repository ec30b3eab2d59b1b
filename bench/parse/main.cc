// Parser throughput against the host CPython's compile() on the same text,
// linearity of time per byte, and arena bytes per source byte.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/bench.h"
#include "interp/parse/parser.h"

namespace {

namespace fs = std::filesystem;

// Times the parser on real library text, on that text at three sizes, and on three synthetic
// shapes, so that a slow construct stands out from a slow parser. corpus collects library source
// by running the host interpreter, ns_per_byte turns a best-of-five parse into cost per byte, and
// main prints both. The order of the rows in main matters: the first three are the corpus sizes
// that the spread is computed from, and row 1 is the reference for each printed ratio.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool parses(const std::string& text) { return jeq::parse::parse_module(text).ok(); }

// About `bytes` of the host's library, whole files that both parsers accept.
std::string corpus(const std::string& python, size_t bytes) {
  std::string stdlib =
      jeq::bench::run_command(python + " -c 'import sysconfig; print(sysconfig.get_paths()[\"stdlib\"])'");
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(stdlib))
    if (e.is_regular_file() && e.path().extension() == ".py") files.push_back(e.path());
  // Directory iteration has no fixed order. Sorting makes repeated calls take the same files, so
  // the 0.25 MiB corpus is a prefix of the 1 MiB one.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& f : files) {
    std::string t = read_file(f);
    // A __future__ import is legal only at the start of a module, so it would be a syntax error in
    // the middle of the joined text.
    if (t.find("from __future__") != std::string::npos || !parses(t)) continue;
    text += t;
    if (text.back() != '\n') text += '\n';
    if (text.size() >= bytes) break;
  }
  return text;
}

double ns_per_byte(const std::string& text) {
  // The result dies inside the lambda, so releasing the tree is part of the measured time.
  double s = jeq::bench::best_of(5, [&] {
    auto r = jeq::parse::parse_module(text);
    // A failed parse could stop early and look fast, so it ends the program.
    if (!r.ok()) {
      std::fprintf(stderr, "bench input does not parse: %s at %u\n", r.error().message.c_str(),
                   static_cast<unsigned>(r.error().start));
      std::exit(1);
    }
  });
  return s * 1e9 / static_cast<double>(text.size());
}

// Appends whole units, so the result can overshoot: 149797 copies of the 7-byte "a + 1, " give
// 1048579 bytes for 1 MiB. An empty unit would never end the loop.
std::string repeat_to(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string python = argc > 1 ? argv[1] : "python3";
  const size_t mib = size_t{1} << 20;
  std::string one = corpus(python, mib);
  if (one.empty()) {
    std::fprintf(stderr, "no corpus: is %s on the PATH?\n", python.c_str());
    return 1;
  }

  double ours = jeq::bench::best_of(5, [&] { (void)parses(one); });
  double host = jeq::bench::host_compile_ms(one, 5, python) / 1e3;
  std::printf("corpus %.2f MiB: jeq %.1f ms, host compile %.1f ms, ratio %.3f (target <= 0.25)\n",
              static_cast<double>(one.size()) / mib, ours * 1e3, host * 1e3, ours / host);

  std::vector<std::pair<std::string, double>> rows;
  rows.emplace_back("corpus 0.25 MiB", ns_per_byte(corpus(python, mib / 4)));
  rows.emplace_back("corpus 1 MiB", ns_per_byte(one));
  // The same text four times keeps the mix of constructs unchanged, leaving size as the only
  // difference from row 1.
  rows.emplace_back("corpus 4 MiB", ns_per_byte(one + one + one + one));
  rows.emplace_back("one-line expression 1 MiB", ns_per_byte("x = [" + repeat_to("a + 1, ", mib) + "]\n"));
  rows.emplace_back("string literal 1 MiB", ns_per_byte("s = '" + repeat_to("abcdefgh", mib) + "'\n"));
  std::string deep = std::string(990, '(') + "a" + std::string(990, ')') + "\n";
  rows.emplace_back("nesting near the limit 1 MiB", ns_per_byte(repeat_to(deep, mib)));
  // Linearity across sizes of the corpus, then each shape against the corpus.
  double lo = 1e30, hi = 0;
  for (size_t i = 0; i < 3; ++i) {
    lo = std::min(lo, rows[i].second);
    hi = std::max(hi, rows[i].second);
  }
  for (const auto& [name, v] : rows)
    std::printf("  %-30s %6.1f ns/byte  (%.2fx of the 1 MiB corpus)\n", name.c_str(), v, v / rows[1].second);
  std::printf("corpus per-byte spread over 0.25/1/4 MiB: %.2f (target <= 1.5)\n", hi / lo);

  auto parsed = jeq::parse::parse_module(one);
  if (parsed.ok())
    std::printf("arena: %.1f bytes per source byte (target <= 32)\n",
                static_cast<double>(parsed.value()->arena.reserved()) / static_cast<double>(one.size()));
  return 0;
}
