// Speed of the Unicode tables against baselines built in the same run.
// Prints each measurement and its ratio; run by hand (see README.md).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "unicode/normalize.h"
#include "unicode/unicode.h"
#include "unicode/unicode16.h"
#include "unicode/utf8.h"

namespace {

using namespace jeq::unicode;

// Measures table sizes, property lookups, normalization and names, printing raw figures or ratios
// beside a target that is shown but not enforced. The benches share helpers: mixed_corpus draws
// repeatable text, to_utf8 encodes it, and best_time keeps the fastest of several passes. Each
// timed pass ends by storing its result in g_sink; as a volatile store it must happen, so the
// optimizer cannot drop the work behind it. No bench reads another's results, so main may call
// them in any order.
volatile uint64_t g_sink;

// Best of a few runs, in seconds.
double best_time(const std::function<void()>& f, int runs = 5) {
  // Interference from other processes adds time, so the smallest run is nearest the true cost.
  // With runs at zero this start value is returned.
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Code points drawn from several scripts, weighted toward Latin and CJK.
std::vector<char32_t> mixed_corpus(size_t n) {
  struct Range {
    char32_t first, last;
    int weight;
  };
  // Bounds are inclusive. The weights add up to 100, so each is the percentage of draws its range
  // gets on average, such as 15 for 0x4E00 to 0x9FFF.
  const Range ranges[] = {
      {0x0020, 0x007E, 30}, {0x00C0, 0x017F, 8},   {0x0391, 0x03C9, 6},   {0x0410, 0x044F, 8},
      {0x0600, 0x06FF, 6},  {0x0900, 0x097F, 5},   {0x3040, 0x30FF, 6},   {0x4E00, 0x9FFF, 15},
      {0xAC00, 0xD7A3, 6},  {0x1F300, 0x1F64F, 4}, {0x10400, 0x1044F, 1}, {0x2000, 0x206F, 5},
  };
  std::vector<int> weights;
  for (const auto& r : ranges) weights.push_back(r.weight);
  std::mt19937 rng(12345);
  std::discrete_distribution<int> pick(weights.begin(), weights.end());
  std::vector<char32_t> out;
  out.reserve(n);
  while (out.size() < n) {
    const Range& r = ranges[pick(rng)];
    const char32_t cp = r.first + rng() % (r.last - r.first + 1);
    // Surrogates are not valid in UTF-8, so none may reach to_utf8, even if a range spanning them
    // is added to the table.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    out.push_back(cp);
  }
  return out;
}

std::string to_utf8(const std::vector<char32_t>& cps) {
  std::string s;
  for (char32_t cp : cps) utf8_append(s, cp);
  return s;
}

// A failure is only reported on stderr: the caller still gets whatever reached out, and the pass
// is still timed. Allocating out is part of the cost, as in decode_encode.
std::string normalized(Form form, const std::string& text) {
  std::string out;
  out.reserve(text.size());
  Utf8Sink sink(out);
  if (!normalize(form, text, sink).ok()) std::fprintf(stderr, "normalize failed\n");
  return out;
}

void bench_properties() {
  const auto corpus = mixed_corpus(1 << 20);
  // One byte per code point up to 0x10FFFF, so a lookup is a single indexed load. It is the
  // baseline for all the properties, not just the category.
  std::vector<uint8_t> flat(0x110000);
  for (char32_t cp = 0; cp < 0x110000; ++cp) flat[cp] = uint8_t(general_category(cp));
  const auto flat_pass = [&] {
    uint64_t s = 0;
    for (char32_t cp : corpus) s += flat[cp];
    g_sink = s;
  };
  std::printf("property lookups over %zu mixed-script code points\n", corpus.size());
  // The baseline and the lookup are timed in alternation, best of many, so
  // that a busy machine disturbs both alike.
  auto run = [&](const char* name, auto fn) {
    double base = 1e30, t = 1e30;
    for (int i = 0; i < 15; ++i) {
      base = std::min(base, best_time(flat_pass, 1));
      t = std::min(t, best_time(
                          [&] {
                            uint64_t s = 0;
                            for (char32_t cp : corpus) s += fn(cp);
                            g_sink = s;
                          },
                          1));
    }
    // A pass covers the whole corpus, so a best time of 2.1 ms over 1,048,576 code points prints
    // as about 2.00 ns.
    std::printf("  %-18s %5.2f ns (flat array %5.2f ns)  ratio %.2f (target <= 2)\n", name, t * 1e9 / corpus.size(),
                base * 1e9 / corpus.size(), t / base);
  };
  run("general_category", [](char32_t cp) { return uint64_t(general_category(cp)); });
  run("is_white_space", [](char32_t cp) { return uint64_t(is_white_space(cp)); });
  run("is_alphabetic", [](char32_t cp) { return uint64_t(is_alphabetic(cp)); });
  run("to_upper_full", [](char32_t cp) { return uint64_t(to_upper_full(cp).cp[0]); });
  run("to_lower_full", [](char32_t cp) { return uint64_t(to_lower_full(cp).cp[0]); });
}

double decode_encode(const std::string& text) {
  return best_time([&] {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    char32_t cp;
    while (utf8_decode(text, pos, cp)) utf8_append(out, cp);
    g_sink = out.size();
  });
}

void bench_normalization() {
  std::string ascii;
  // Adding a remainder of 0 to 94 to 0x20 keeps the text within 0x20 to 0x7E, which all four forms
  // leave unchanged.
  std::mt19937 rng(7);
  while (ascii.size() < (1u << 20)) ascii.push_back(char(0x20 + rng() % 95));
  const std::string mixed = to_utf8(mixed_corpus(1 << 18));
  std::printf("normalization against a UTF-8 decode and re-encode loop (target <= 3)\n");
  const std::pair<const char*, Form> forms[] = {{"NFC", Form::NFC},
                                                {"NFD", Form::NFD},
                                                {"NFKC", Form::NFKC},
                                                {"NFKD", Form::NFKD}};
  for (const auto& [name, form] : forms) {
    const double base_ascii = decode_encode(ascii);
    const double t_ascii = best_time([&, form = form] { g_sink = normalized(form, ascii).size(); });
    // Normalized once outside the timing, so the timed pass gets text that needs no change. The
    // baseline uses the same string because its length depends on the form.
    const std::string in_form = normalized(form, mixed);
    const double base_form = decode_encode(in_form);
    const double t_form = best_time([&, form = form] { g_sink = normalized(form, in_form).size(); });
    std::printf("  %-5s ASCII ratio %.2f   already in form (%zu bytes) ratio %.2f\n", name, t_ascii / base_ascii,
                in_form.size(), t_form / base_form);
  }
}

void bench_linearity() {
  // One base letter followed only by combining marks makes the whole string a single run to
  // reorder. Pairs are added while they fit, so 1 MiB holds 262,143 pairs, 1,048,573 bytes with
  // the letter.
  auto marks = [](size_t bytes) {
    std::string s = "a";
    // U+0301 (class 230) before U+0316 (class 220): reverse canonical order.
    while (s.size() + 4 <= bytes) s += "\xCC\x81\xCC\x96";
    return s;
  };
  const std::string small = marks(1u << 20), large = marks(16u << 20);
  // For 16 times the input, linear cost gives a ratio near 16, while quadratic reordering would
  // approach 256.
  for (Form form : {Form::NFD, Form::NFC}) {
    const double t1 = best_time([&] { g_sink = normalized(form, small).size(); }, 3);
    const double t16 = best_time([&] { g_sink = normalized(form, large).size(); }, 3);
    std::printf("linearity %s: 1 MiB of marks %.1f ms, 16 MiB %.1f ms, ratio %.1f (target <= 20)\n",
                form == Form::NFD ? "NFD" : "NFC", t1 * 1e3, t16 * 1e3, t16 / t1);
  }
}

void bench_names() {
  // Only code points that have a name are kept, which lets the timed loops dereference their
  // results unchecked. The second loop also relies on lookup_name finding each name that char_name
  // produced.
  std::vector<std::string> names;
  std::vector<char32_t> named;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (auto n = char_name(cp)) {
      names.emplace_back(n->view());
      named.push_back(cp);
    }
  }
  const double t_name = best_time(
      [&] {
        uint64_t s = 0;
        for (char32_t cp : named) s += char_name(cp)->size();
        g_sink = s;
      },
      3);
  const double t_lookup = best_time(
      [&] {
        uint64_t s = 0;
        for (const auto& n : names) s += *lookup_name(n, false);
        g_sink = s;
      },
      3);
  std::printf("names: %zu named code points; char_name %.0f ns each, lookup_name %.0f ns each\n", names.size(),
              t_name * 1e9 / names.size(), t_lookup * 1e9 / names.size());
}

void print_sizes() {
  std::printf(
      "generated data: 17.0.0 properties %zu bytes, 16.0.0 data %zu bytes, "
      "names %zu bytes (target <= 700000), total %zu bytes (target <= 1500000)\n",
      table_bytes(), v16::table_bytes(), name_table_bytes(), table_bytes() + v16::table_bytes() + name_table_bytes());
}

}  // namespace

int main() {
  print_sizes();
  bench_properties();
  bench_normalization();
  bench_linearity();
  bench_names();
  return 0;
}
