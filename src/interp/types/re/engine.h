// The regular-expression engine behind re.Pattern: patterns are read by
// Python's grammar (re_translate.h) and compiled to PCRE2 programs (8-bit,
// UTF, Unicode properties); one matcher per machine runs them under a
// backtracking limit, a heap limit and the run's deadline. This layer is the
// only code that sees PCRE2.
//
// A compiled program is immutable and shared by reference count between the
// patterns that use it; a matcher belongs to one machine and is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "interp/value/run_error.h"

namespace jeq::interp::re {

// A compiled pattern: the engine's code, its group count and names.
struct Program;

// How a program is anchored: `search` runs it anywhere, `match` at the
// start, `fullmatch` over the whole subject.
enum class Anchor : uint8_t { None, Start, Both };

// The engine's refusal of a pattern or failure of a search.
struct EngineError {
  enum class Kind : uint8_t { Parse, Compile, Execute };
  Kind kind = Kind::Parse;
  size_t position = 0;  // parse errors: a byte position in the handed text
  std::string detail;

  // "Parsing error at position {}: {}", "Error compiling regex: {}" or
  // "Error executing regex: {}".
  std::string message() const;
  // The catchable re.PatternError.
  RunError into_run_error() const;
};

inline constexpr uint32_t kMatchLimit = 1000000;
// Backtracking depth: deep enough for any search the heap limit admits.
inline constexpr uint32_t kDepthLimit = 10000000;
inline constexpr uint64_t kHeapLimitBytes = 16u << 20;
inline constexpr size_t kJitStackStart = 32u << 10;
inline constexpr size_t kJitStackMax = 1u << 20;

// Compiles the handed text (flag prefix included) with the given anchoring.
Result<std::shared_ptr<const Program>, EngineError> compile_program(std::string_view handed, Anchor anchor);

// Capturing groups, group 0 excluded.
uint32_t group_count(const Program& p);
// Named groups in group-number order.
const std::vector<std::pair<std::string, uint32_t>>& group_names(const Program& p);
// The memory a program holds, JIT code included.
uint64_t program_bytes(const Program& p);
// The engine's size of the compiled code alone (what the size limit bounds).
uint64_t program_code_bytes(const Program& p);

// Whether compiles use the JIT where the engine offers it (for tests and
// benches; on by default). Results are equal either way.
void set_jit_enabled(bool enabled);
bool jit_available();
// Programs compiled by this process so far (for tests of the caching).
uint64_t compile_count();
// The Unicode version of the engine's tables.
std::string engine_unicode_version();

// The cheap monotonic clock the deadline is read from, in nanoseconds.
int64_t coarse_now_ns();

struct SearchLimits {
  uint64_t heap_limit_bytes = kHeapLimitBytes;
  std::optional<int64_t> deadline_ns;  // on coarse_now_ns()
};

class Matcher {
 public:
  enum class Outcome : uint8_t { Match, NoMatch, Timeout };

  Matcher();
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The first match at or after byte offset `start` of the subject (valid
  // UTF-8; the text before `start` is seen by look-behind, ^ and \b).
  Result<Outcome, EngineError> search(const Program& p, std::string_view subject, size_t start,
                                      const SearchLimits& limits);
  // The byte span of a group of the last match; none when it took no part.
  std::optional<std::pair<size_t, size_t>> span(uint32_t group) const;

  // The engine's match context, JIT stack, match data and deadline.
  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace jeq::interp::re
