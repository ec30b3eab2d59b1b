// One program run in-process as the runtime runs it (engine/bridge/in_process.h),
// against a small virtual workspace, under small limits, and checked for
// what no program may cause: a fatal internal error, a heap left holding
// objects or charges after the run, a run that outlasts its wall deadline,
// a result or exception that the worker's protocol could not carry back,
// and a canonical diff that fails. Signals and sanitizer reports end the
// whole process; the caller keeps the program on disk before each run so
// that they can be traced to it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jeq::fuzz {

struct Limits {
  uint64_t time_ms = 100;
  uint64_t memory_bytes = 32 * 1024 * 1024;
  uint64_t recursion = 512;
  // Other caps of the budget by their names ("max_os_calls", ...), as a host
  // may set them; the rest keep their defaults (max_os_calls: 200).
  std::map<std::string, uint64_t> caps;
};

// The names of the caps a Limits may set besides time, memory and recursion.
const std::vector<std::string>& cap_names();

// What a program did, when nothing went wrong.
enum class Outcome : uint8_t { Completed, Raised, CompileError, HostFailure };
inline constexpr int kOutcomeCount = 4;

struct Finding {
  std::string kind;    // "fatal", "leak", "deadline", "wire" or "diff"
  std::string detail;  // what was seen
};

struct Probed {
  Outcome outcome = Outcome::Completed;
  std::optional<Finding> finding;
  uint64_t elapsed_ms = 0;
};

// The wall time a run may take beyond its time limit: compilation, the
// checks that close a run and a sanitizer's slowdown.
inline constexpr uint64_t kDeadlineGraceMs = 5000;

// Installs the heap audit; call once before the first probe.
void install_probe();

Probed probe(const std::string& source, const Limits& limits);

}  // namespace jeq::fuzz
