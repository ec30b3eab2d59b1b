// Ratios of the value layer's name lookups, float repr and interning against
// baselines built in the same run: static names and builtin names against a
// hash map, float_repr against bare std::to_chars, and intern_str against a
// map from text to id.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "interp/value/interns.h"
#include "interp/value/kinds.h"
#include "interp/value/static_string.h"
#include "interp/value/text_forms.h"

using namespace jeq::interp;

namespace {

// Times four operations of the value layer, each against a standard library baseline fed the same
// input, and prints the ratio beside a target that is not enforced. The two name benches probe
// with real names mixed with near misses, so both the found and the not-found paths count. Inputs
// are built outside the timed code from fixed seeds. Each pass adds its sum to the volatile
// g_sink, which keeps the optimizer from removing the lookups.
volatile uint64_t g_sink = 0;

// Returns the time of a whole pass, not of one item, so report prints nanoseconds per pass over
// all the probes.
template <class F>
double best_ns(int rounds, F&& f) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
  }
  return best;
}

// Every name once, and once more with its last byte changed.
std::vector<std::string> with_near_misses(const std::vector<std::string>& names) {
  std::vector<std::string> out = names;
  for (const auto& n : names) {
    // Flipping the lowest bit keeps the length, so a length check alone cannot reject the miss:
    // "int" becomes "inu". An empty name has no last byte to change, so "?" stands in and becomes
    // ">".
    std::string miss = n.empty() ? "?" : n;
    miss.back() = static_cast<char>(miss.back() ^ 0x01);
    out.push_back(miss);
  }
  std::shuffle(out.begin(), out.end(), std::mt19937(7));
  return out;
}

void report(const char* what, double ours, double base, double target) {
  std::printf("%-28s %10.1f ns  baseline %10.1f ns  ratio %.2f (target <= %.1f)\n", what, ours, base, ours / base,
              target);
}

void bench_static_names() {
  std::vector<std::string> names;
  // The keys are views, so the text returned by static_string_text must outlive the map.
  std::unordered_map<std::string_view, uint16_t> map;
  for (StringId id = kFirstStaticString; id <= kLastStaticString; ++id) {
    names.emplace_back(static_string_text(id));
    map.emplace(static_string_text(id), static_cast<uint16_t>(id));
  }
  const auto probes = with_near_misses(names);
  const double ours = best_ns(200, [&] {
    uint64_t s = 0;
    for (const auto& p : probes) {
      auto r = static_string_from_text(p);
      s += r ? id_of(*r) : 1;
    }
    g_sink = g_sink + s;
  });
  const double base = best_ns(200, [&] {
    uint64_t s = 0;
    for (const auto& p : probes) {
      auto it = map.find(p);
      s += it != map.end() ? it->second : 1;
    }
    g_sink = g_sink + s;
  });
  report("StaticString from_text", ours, base, 1.0);
}

void bench_builtin_names() {
  std::vector<std::string> names;
  for (uint32_t i = 0; i < kBuiltinFunctionCount; ++i) {
    names.emplace_back(builtin_function_name(static_cast<BuiltinFunctionKind>(i)));
  }
  for (uint32_t i = 0; i < kExcTypeCount; ++i) names.emplace_back(exc_type_name(static_cast<ExcType>(i)));
  for (const char* t : {"bool", "int", "float", "range", "slice", "str", "bytes", "list", "tuple", "dict", "set",
                        "frozenset", "iter", "property", "object"}) {
    names.emplace_back(t);
  }
  // Built only once names is complete, since its keys view those strings and a reallocation of the
  // vector would leave them dangling. A repeated name keeps its first index, as emplace does not
  // overwrite.
  std::unordered_map<std::string_view, uint16_t> map;
  for (size_t i = 0; i < names.size(); ++i) map.emplace(names[i], static_cast<uint16_t>(i));
  const auto probes = with_near_misses(names);
  const double ours = best_ns(500, [&] {
    uint64_t s = 0;
    for (const auto& p : probes) {
      auto r = builtin_kind_from_name(p);
      s += r ? static_cast<uint64_t>(r->variant) + 1 : 0;
    }
    g_sink = g_sink + s;
  });
  const double base = best_ns(500, [&] {
    uint64_t s = 0;
    for (const auto& p : probes) {
      auto it = map.find(p);
      s += it != map.end() ? it->second : 0;
    }
    g_sink = g_sink + s;
  });
  report("BuiltinKind from_name", ours, base, 1.0);
}

void bench_float_repr() {
  std::mt19937_64 rng(42);
  std::vector<double> xs;
  // Random bit patterns spread the values over the whole exponent range. About 1 in 2048 has the
  // exponent of an infinity or NaN and is drawn again.
  while (xs.size() < 100000) {
    uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, 8);
    if (std::isfinite(d)) xs.push_back(d);
  }
  // Reused for all values: clear keeps the capacity, so the loop does not pay for a new string
  // each time.
  std::string out;
  out.reserve(64);
  const double ours = best_ns(20, [&] {
    uint64_t s = 0;
    for (double x : xs) {
      out.clear();
      float_repr(x, out);
      s += out.size();
    }
    g_sink = g_sink + s;
  });
  const double base = best_ns(20, [&] {
    uint64_t s = 0;
    // The shortest round-trip form of a double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so 64 bytes suffice and the error code is not consulted.
    char buf[64];
    for (double x : xs) {
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      s += static_cast<uint64_t>(r.ptr - buf);
    }
    g_sink = g_sink + s;
  });
  report("float_repr", ours, base, 1.5);
}

void bench_intern() {
  // 10^5 identifiers, 10% of them distinct.
  std::mt19937 rng(3);
  // The index at the end keeps the names distinct even when the random part repeats, as in
  // name_5_0 and name_5_1.
  std::vector<std::string> distinct;
  for (int i = 0; i < 10000; ++i)
    distinct.push_back("name_" + std::to_string(rng() % 1000000) + "_" + std::to_string(i));
  std::vector<std::string> corpus;
  for (int i = 0; i < 100000; ++i) corpus.push_back(distinct[rng() % distinct.size()]);
  const double ours = best_ns(20, [&] {
    // A new table in each pass makes the first sight of each name a real insertion; otherwise
    // later passes would time only hits. The baseline map is rebuilt for the same reason.
    Interns in = Interns::with_capacity(1024);
    uint64_t s = 0;
    for (const auto& n : corpus) s += in.intern_str(n);
    g_sink = g_sink + s;
  });
  const double base = best_ns(20, [&] {
    std::unordered_map<std::string, uint32_t> map;
    map.reserve(1024);
    uint64_t s = 0;
    for (const auto& n : corpus) {
      auto it = map.find(n);
      // The size is read before the insertion, so new names get 10000, 10001 and so on.
      if (it == map.end()) it = map.emplace(n, static_cast<uint32_t>(10000 + map.size())).first;
      s += it->second;
    }
    g_sink = g_sink + s;
  });
  report("Interns intern_str", ours, base, 1.2);
}

}  // namespace

int main() {
  bench_static_names();
  bench_builtin_names();
  bench_float_repr();
  bench_intern();
  return 0;
}
