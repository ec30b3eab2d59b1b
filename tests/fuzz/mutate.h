// Mutants of seed programs. One mutant is a seed changed by one to four
// steps drawn from: byte deletions, insertions and flips; token deletions,
// duplications and swaps; inserted syntax fragments; replaced names and
// numbers (extremes among them); line deletions, duplications, swaps and
// re-indentation; splices of lines from another seed; deep nesting of
// expressions, blocks and run-time data; huge literals. Everything is drawn
// from the generator it is given, so a mutant is a function of the seed set
// and the generator's seed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "seeds.h"

namespace jeq::fuzz {

class Mutator {
 public:
  Mutator(const std::vector<Seed>& seeds, uint64_t seed) : seeds_(seeds), rng_(seed) {}

  // A mutant of a seed drawn here; `origin` names that seed and the steps.
  std::string next(std::string& origin);

  // The largest mutant returned: bigger ones are cut to this size.
  static constexpr size_t kMaxBytes = 512 * 1024;

  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }

 private:
  // One step; the name of what it did.
  const char* step(std::string& text);

  // Sizes for nesting and huge literals: mostly small, sometimes very large.
  uint64_t depth();
  uint64_t huge();

  const std::vector<Seed>& seeds_;
  std::mt19937_64 rng_;
};

// The spans of a program's tokens (names, numbers, strings, operators,
// newlines), found without the real tokenizer so that broken texts split too.
struct Span {
  size_t begin = 0;
  size_t end = 0;
  char kind = 'o';  // 'n' name, '0' number, 's' string, 'o' operator, 'l' newline
};
std::vector<Span> rough_tokens(const std::string& text);

}  // namespace jeq::fuzz
