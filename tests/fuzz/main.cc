// jeq-fuzz: the interpreter's mutation fuzzer (README.md).
//   jeq-fuzz [--seed N] [--iterations N | --minutes N] [--out DIR] [--sources DIR]
//            mutates the repository's programs and probes each mutant
//   jeq-fuzz --replay PATH...
//            probes kept findings (files, or every .py in a directory)
//   jeq-fuzz --reduce FILE [--out DIR]
//            shrinks a finding to a smaller program with the same kind of finding
// Exit status: 0 when nothing was found, 1 when something was, 2 for bad usage.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mutate.h"
#include "probe.h"
#include "seeds.h"

namespace {

namespace fs = std::filesystem;
using jeq::fuzz::Finding;
using jeq::fuzz::Limits;
using jeq::fuzz::Outcome;
using jeq::fuzz::Probed;

int usage() {
  std::cerr << "usage: jeq-fuzz [--seed N] [--iterations N | --minutes N] [--out DIR] [--sources DIR]\n"
               "       jeq-fuzz --replay PATH...\n"
               "       jeq-fuzz --reduce FILE [--out DIR]\n";
  return 2;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The program being probed, kept on disk so that a signal, a sanitizer
// report or a hang can be traced to it.
fs::path g_current;
char g_current_text[4096];

// Ends a probe that outlasts every deadline: a hang the run's own clock
// did not stop.
void on_alarm(int) {
  static const char kPrefix[] = "jeq-fuzz: deadline: a run hangs; the program is in ";
  (void)!write(2, kPrefix, sizeof kPrefix - 1);
  (void)!write(2, g_current_text, strlen(g_current_text));
  (void)!write(2, "\n", 1);
  _exit(1);
}

void keep_current(const std::string& source) { write_file(g_current, source); }

// A probe under a watchdog: the alarm fires long after the run's wall
// deadline would have been reported as a finding.
Probed watched(const std::string& source, const Limits& limits) {
  keep_current(source);
  alarm(static_cast<unsigned>((limits.time_ms + jeq::fuzz::kDeadlineGraceMs) / 1000 * 4 + 10));
  Probed p = jeq::fuzz::probe(source, limits);
  alarm(0);
  return p;
}

// The limits of a run: small ones, and now and then the extremes a host may
// pass (a recursion limit far beyond what the native stack could follow,
// caps of 0, 1 or 2^64 - 1). The time limit stays small: the run's wall
// time is checked against it.
Limits limits_for(jeq::fuzz::Mutator& m) {
  static constexpr uint64_t kMemory[] = {4 * 1024 * 1024, 32 * 1024 * 1024, 4 * 1024 * 1024, 32 * 1024 * 1024, 0, 1000};
  static constexpr uint64_t kRecursion[] = {40, 512, 512, 100000, 0, 1, UINT64_MAX};
  static constexpr uint64_t kCaps[] = {0, 1, 2, 100, 4096, UINT64_MAX};
  Limits l;
  l.memory_bytes = kMemory[m.below(m.below(4) == 0 ? std::size(kMemory) : 4)];
  l.recursion = kRecursion[m.below(m.below(4) == 0 ? std::size(kRecursion) : 4)];
  if (m.below(4) == 0) {
    const auto& names = jeq::fuzz::cap_names();
    for (uint64_t n = 1 + m.below(3); n > 0; --n)
      l.caps[names[m.below(names.size())]] = kCaps[m.below(std::size(kCaps))];
  }
  return l;
}

// Limits written on a kept program's first line:
// "# limits: time_ms=N memory_bytes=N recursion=N [max_os_calls=N ...]".
Limits limits_of(const std::string& program) {
  Limits l;
  if (program.rfind("# limits:", 0) != 0) return l;
  std::istringstream line(program.substr(9, program.find('\n') - 9));
  std::string field;
  while (line >> field) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos) continue;
    uint64_t v = 0;
    const char* digits = field.c_str() + eq + 1;
    const auto [end, ec] = std::from_chars(digits, field.c_str() + field.size(), v);
    if (ec != std::errc() || end != field.c_str() + field.size()) continue;
    const std::string key = field.substr(0, eq);
    if (key == "time_ms") l.time_ms = v;
    if (key == "memory_bytes") l.memory_bytes = v;
    if (key == "recursion") l.recursion = v;
    if (key.rfind("max_", 0) == 0) l.caps[key] = v;
  }
  return l;
}

std::string limits_line(const Limits& l) {
  std::string line = "# limits: time_ms=" + std::to_string(l.time_ms) +
                     " memory_bytes=" + std::to_string(l.memory_bytes) + " recursion=" + std::to_string(l.recursion);
  for (const auto& [name, value] : l.caps) line += " " + name + "=" + std::to_string(value);
  return line + "\n";
}

struct Options {
  uint64_t seed = 1;
  uint64_t iterations = 0;
  uint64_t minutes = 0;
  fs::path out = "jeq-fuzz-out";
  fs::path sources = JEQ_SOURCE_DIR;
  std::vector<fs::path> replay;
  fs::path reduce;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    auto number = [&](uint64_t& out) {
      const char* v = value();
      if (!v || !*v || std::strspn(v, "0123456789") != std::strlen(v)) return false;
      out = std::stoull(v);
      return true;
    };
    if (flag == "--seed") {
      if (!number(o.seed)) return false;
    } else if (flag == "--iterations") {
      if (!number(o.iterations)) return false;
    } else if (flag == "--minutes") {
      if (!number(o.minutes)) return false;
    } else if (flag == "--out" || flag == "--sources" || flag == "--reduce") {
      const char* v = value();
      if (!v) return false;
      (flag == "--out" ? o.out : flag == "--sources" ? o.sources : o.reduce) = v;
    } else if (flag == "--replay") {
      while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.replay.emplace_back(argv[++i]);
      if (o.replay.empty()) return false;
    } else {
      return false;
    }
  }
  return true;
}

void report(const fs::path& where, const std::string& origin, const Finding& f) {
  std::cout << "FINDING " << f.kind << ": " << f.detail << "\n  program: " << where.string() << "\n  from: " << origin
            << std::endl;
}

int fuzz(const Options& o) {
  const auto seeds = jeq::fuzz::repository_seeds(o.sources.string());
  if (seeds.empty()) {
    std::cerr << "jeq-fuzz: no seed programs under " << o.sources << "\n";
    return 2;
  }
  std::cout << "jeq-fuzz: " << seeds.size() << " seed programs, seed " << o.seed << std::endl;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::minutes(o.minutes);
  const uint64_t iterations = o.iterations || o.minutes ? o.iterations : 1000;
  uint64_t findings = 0;
  uint64_t outcomes[jeq::fuzz::kOutcomeCount] = {};
  uint64_t i = 0;
  for (; iterations == 0 || i < iterations; ++i) {
    if (o.minutes && std::chrono::steady_clock::now() >= end) break;
    // Each mutant is a function of the run's seed and its index alone.
    jeq::fuzz::Mutator m(seeds, o.seed * 0x9E3779B97F4A7C15ull + i);
    std::string origin;
    const std::string mutant = m.next(origin);
    const Limits limits = limits_for(m);
    const Probed p = watched(mutant, limits);
    if (!p.finding) {
      ++outcomes[static_cast<int>(p.outcome)];
      continue;
    }
    ++findings;
    const fs::path kept =
        o.out / ("finding-" + std::to_string(o.seed) + "-" + std::to_string(i) + "-" + p.finding->kind + ".py");
    write_file(kept, limits_line(limits) + mutant);
    report(kept, origin, *p.finding);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  std::cout << "jeq-fuzz: " << i << " programs in " << seconds.count() << " s: " << outcomes[0] << " completed, "
            << outcomes[1] << " raised, " << outcomes[2] << " did not compile, " << outcomes[3]
            << " ended by the host; " << findings << " findings" << std::endl;
  return findings == 0 ? 0 : 1;
}

int replay(const Options& o) {
  std::vector<fs::path> files;
  for (const fs::path& p : o.replay) {
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p)) {
        if (e.path().extension() == ".py") files.push_back(e.path());
      }
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  uint64_t findings = 0;
  for (const fs::path& f : files) {
    const std::string program = read_file(f);
    const Probed p = watched(program, limits_of(program));
    if (p.finding) {
      ++findings;
      report(f, "kept program", *p.finding);
    }
  }
  std::cout << "jeq-fuzz: " << files.size() << " kept programs replayed, " << findings << " findings" << std::endl;
  return findings == 0 ? 0 : 1;
}

// Greedy shrinking: drop runs of lines, then runs of bytes, as long as the
// same kind of finding remains.
int reduce(const Options& o) {
  std::string program = read_file(o.reduce);
  const Limits limits = limits_of(program);
  const Probed first = watched(program, limits);
  if (!first.finding) {
    std::cerr << "jeq-fuzz: " << o.reduce << " shows no finding\n";
    return 1;
  }
  const std::string kind = first.finding->kind;
  auto still = [&](const std::string& candidate) {
    const Probed p = watched(candidate, limits);
    return p.finding && p.finding->kind == kind;
  };
  for (bool lines : {true, false}) {
    for (size_t chunk = program.size() / 2; chunk >= 1; chunk /= 2) {
      bool shrunk = true;
      while (shrunk) {
        shrunk = false;
        for (size_t at = 0; at < program.size();) {
          size_t end = at + chunk;
          if (lines) {
            // Whole lines: from a line start to the end of the chunk's last line.
            end = program.find('\n', std::min(program.size(), at + chunk) - 1);
            end = end == std::string::npos ? program.size() : end + 1;
          }
          std::string candidate = program.substr(0, at) + program.substr(std::min(end, program.size()));
          if (candidate.size() < program.size() && still(candidate)) {
            program = std::move(candidate);
            shrunk = true;
          } else {
            at = lines ? std::min(end, program.size()) : at + chunk;
          }
        }
      }
    }
  }
  const fs::path kept = o.out / ("reduced-" + o.reduce.filename().string());
  write_file(kept, program.rfind("# limits:", 0) == 0 ? program : limits_line(limits) + program);
  std::cout << "jeq-fuzz: " << kind << " finding kept in " << program.size() << " bytes: " << kept.string()
            << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) return usage();
  std::error_code ec;
  fs::create_directories(o.out, ec);
  if (ec) {
    std::cerr << "jeq-fuzz: cannot create " << o.out << ": " << ec.message() << "\n";
    return 2;
  }
  g_current = o.out / "current.py";
  std::strncpy(g_current_text, g_current.c_str(), sizeof g_current_text - 1);
  signal(SIGALRM, on_alarm);
  jeq::fuzz::install_probe();
  if (!o.replay.empty()) return replay(o);
  if (!o.reduce.empty()) return reduce(o);
  return fuzz(o);
}
