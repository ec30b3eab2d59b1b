/*
 * Compiles patterns to PCRE2 programs and runs them over subjects. A compile first translates the
 * handed text, gives the result to PCRE2 under one shared compile context, adds JIT code where it
 * can, and returns an immutable program with its group count and names. A matcher keeps its match
 * context, JIT stack and match data from one search to the next; search() fills the match data and
 * span() reads it, so spans must be read before the next search. Failures on either path become an
 * EngineError, which turns into the catchable Python error.
 */
#include "interp/types/re/engine.h"

// This must stand before pcre2.h, which uses it to map the unsuffixed names to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/types/re/translate.h"

namespace jeq::interp::re {

struct Program {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;
  std::vector<std::pair<std::string, uint32_t>> names;
  uint64_t bytes = 0;       // code and JIT code
  uint64_t code_bytes = 0;  // the engine's size of the code alone

  Program() = default;
  // The program owns its code, so a copy would free the same code twice.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { pcre2_code_free(code); }
};

namespace {

// Both values are process-wide and guard no other data, so relaxed ordering is enough.
std::atomic<bool> g_jit_enabled{true};
std::atomic<uint64_t> g_compiles{0};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buf[256];
  const int n = pcre2_get_error_message(code, buf, sizeof buf);
  // PCRE2 answers a negative number for a code it has no text for; the bare number is reported
  // then.
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// One compile context for every compile: newline LF and room for the
// wrapping group above the grammar's own nesting limit.
pcre2_compile_context* compile_context() {
  // Built once on first use and kept for the life of the process; compiles just read it.
  static pcre2_compile_context* ctx = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    if (c == nullptr) fatal("regex compile context could not be created");
    pcre2_set_newline(c, PCRE2_NEWLINE_LF);
    pcre2_set_parens_nest_limit(c, kNestLimit + 2);
    return c;
  }();
  return ctx;
}

int deadline_callout(pcre2_callout_block* block, void* data);

}  // namespace

std::string EngineError::message() const {
  switch (kind) {
    case Kind::Parse: return "Parsing error at position " + std::to_string(position) + ": " + detail;
    case Kind::Compile: return "Error compiling regex: " + detail;
    case Kind::Execute: return "Error executing regex: " + detail;
  }
  return detail;
}

RunError EngineError::into_run_error() const { return exc_error(ExcType::RePatternError, message()); }

// Translation faults are reported before PCRE2 sees anything; PCRE2's own refusals are mapped to
// the same error type, with positions in the handed text where a position is shown.
Result<std::shared_ptr<const Program>, EngineError> compile_program(std::string_view handed, Anchor anchor) {
  auto translated = translate_pattern(handed);
  if (!translated.ok()) {
    PatternFault f = translated.take_error();
    const auto kind = f.kind == PatternFault::Kind::Parse ? EngineError::Kind::Parse : EngineError::Kind::Compile;
    return err(EngineError{kind, f.position, std::move(f.detail)});
  }
  // Counted once translation has succeeded, so a pattern that PCRE2 then refuses still counts.
  g_compiles.fetch_add(1, std::memory_order_relaxed);
  // PCRE2_NO_UTF_CHECK skips validation, so the translated text has to be valid UTF-8.
  // PCRE2_ALT_CIRCUMFLEX lets a multiline ^ match after a newline that ends the subject, and
  // PCRE2_NEVER_BACKSLASH_C refuses \C, which could split a character.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C | PCRE2_NO_UTF_CHECK;
  if (anchor != Anchor::None) options |= PCRE2_ANCHORED;
  // Both has passed the test above too, so it carries both anchoring options.
  if (anchor == Anchor::Both) options |= PCRE2_ENDANCHORED;
  int code = 0;
  PCRE2_SIZE offset = 0;
  const std::string& text = translated->text;
  pcre2_code* compiled =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), options, &code, &offset, compile_context());
  if (compiled == nullptr) {
    if (code == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
      // The position stays 0 because message() prints none for a Compile error.
      return err(EngineError{EngineError::Kind::Compile, 0, "Look-behind assertion without constant size"});
    }
    // PCRE2's offset counts in the translated text, so it is mapped back to the text the caller
    // handed in.
    const size_t at = translated->handed_position(offset);
    if (code == PCRE2_ERROR_PARENTHESES_NEST_TOO_DEEP) {
      return err(EngineError{EngineError::Kind::Parse, at, "Pattern too deeply nested"});
    }
    return err(EngineError{EngineError::Kind::Parse, at, "General parsing error: " + pcre2_message(code)});
  }
  auto program = std::make_shared<Program>();
  // From here the program's destructor frees the compiled code.
  program->code = compiled;
  program->groups = translated->groups;
  program->names = std::move(translated->names);
  size_t size = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_SIZE, &size);
  program->bytes = size;
  program->code_bytes = size;
  if (g_jit_enabled.load(std::memory_order_relaxed) && jit_available()) {
    // A refused JIT compile leaves the interpreter to run the program.
    pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    size_t jit_size = 0;
    // JIT code counts toward the memory held but not toward code_bytes, so a check against
    // code_bytes gives the same answer with the JIT on or off.
    if (pcre2_pattern_info(compiled, PCRE2_INFO_JITSIZE, &jit_size) == 0) program->bytes += jit_size;
  }
  return std::shared_ptr<const Program>(std::move(program));
}

uint32_t group_count(const Program& p) { return p.groups; }
const std::vector<std::pair<std::string, uint32_t>>& group_names(const Program& p) { return p.names; }
uint64_t program_bytes(const Program& p) { return p.bytes; }
uint64_t program_code_bytes(const Program& p) { return p.code_bytes; }

// Affects later compiles; programs already compiled keep their JIT code.
void set_jit_enabled(bool enabled) { g_jit_enabled.store(enabled, std::memory_order_relaxed); }

bool jit_available() {
  static const bool available = [] {
    uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit == 1;
  }();
  return available;
}

uint64_t compile_count() { return g_compiles.load(std::memory_order_relaxed); }

std::string engine_unicode_version() {
  char buf[32] = {};
  pcre2_config(PCRE2_CONFIG_UNICODE_VERSION, buf);
  return buf;
}

int64_t coarse_now_ns() {
  timespec ts{};
  // The coarse clock moves with the kernel's tick, so a deadline may be noticed a few milliseconds
  // late.
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Matcher::State {
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  pcre2_match_data* data = nullptr;
  uint32_t data_pairs = 0;
  int64_t deadline = 0;
  // Set by the callout, so that search() can tell a passed deadline from other callout errors.
  bool timed_out = false;

  // PCRE2's free functions accept null, so a matcher that has run no search is torn down the same
  // way.
  ~State() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
};

namespace {

// Called by the engine at each start position: past the deadline the
// search ends.
int deadline_callout(pcre2_callout_block*, void* data) {
  auto* state = static_cast<Matcher::State*>(data);
  // Zero lets the match go on; a negative value ends it and becomes the result of pcre2_match.
  if (coarse_now_ns() <= state->deadline) return 0;
  state->timed_out = true;
  return PCRE2_ERROR_CALLOUT;
}

}  // namespace

Matcher::Matcher() : state_(std::make_unique<State>()) {
  state_->context = pcre2_match_context_create(nullptr);
  if (state_->context == nullptr) fatal("regex match context could not be created");
  pcre2_set_match_limit(state_->context, kMatchLimit);
  pcre2_set_depth_limit(state_->context, kDepthLimit);
  if (jit_available()) {
    state_->jit_stack = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
    // With no stack assigned, JIT code falls back to a small area on the machine stack, so a
    // failed creation is no error.
    if (state_->jit_stack != nullptr) pcre2_jit_stack_assign(state_->context, nullptr, state_->jit_stack);
  }
}

// Defined here because unique_ptr needs the complete State to delete it.
Matcher::~Matcher() = default;

Result<Matcher::Outcome, EngineError> Matcher::search(const Program& p, std::string_view subject, size_t start,
                                                      const SearchLimits& limits) {
  State& s = *state_;
  // One pair more than the capturing groups, for group 0, the whole match.
  const uint32_t pairs = p.groups + 1;
  // The match data grows when a program needs more pairs and is otherwise reused. After a failed
  // creation the pointer is null, so the next search tries again.
  if (s.data == nullptr || s.data_pairs < pairs) {
    pcre2_match_data_free(s.data);
    s.data = pcre2_match_data_create(pairs, nullptr);
    if (s.data == nullptr)
      return err(EngineError{EngineError::Kind::Execute, 0, "Max stack size exceeded for backtracking"});
    s.data_pairs = pairs;
  }
  // PCRE2 counts this limit in kibibytes: the default 16 MiB becomes 16384. The cap keeps a huge
  // limit from wrapping in 32 bits.
  pcre2_set_heap_limit(s.context,
                       static_cast<uint32_t>(std::min<uint64_t>(limits.heap_limit_bytes / 1024, UINT32_MAX)));
  s.timed_out = false;
  if (limits.deadline_ns) {
    s.deadline = *limits.deadline_ns;
    pcre2_set_callout(s.context, deadline_callout, &s);
  } else {
    // The context outlives a search, so a callout left from an earlier one has to be cleared.
    pcre2_set_callout(s.context, nullptr, nullptr);
  }
  // The subject is not validated either: it must be UTF-8, with the start offset on a character
  // boundary.
  const int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             PCRE2_NO_UTF_CHECK, s.data, s.context);
  if (rc >= 0) return Outcome::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
  if (rc == PCRE2_ERROR_CALLOUT && s.timed_out) return Outcome::Timeout;
  if (rc == PCRE2_ERROR_MATCHLIMIT) {
    return err(EngineError{EngineError::Kind::Execute, 0, "Max limit for backtracking count exceeded"});
  }
  // Depth, heap, JIT stack and memory failures share one message, so the text does not show which
  // limit was hit.
  if (rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
      rc == PCRE2_ERROR_NOMEMORY) {
    return err(EngineError{EngineError::Kind::Execute, 0, "Max stack size exceeded for backtracking"});
  }
  return err(EngineError{EngineError::Kind::Execute, 0, pcre2_message(rc)});
}

std::optional<std::pair<size_t, size_t>> Matcher::span(uint32_t group) const {
  const State& s = *state_;
  if (s.data == nullptr || group >= s.data_pairs) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(s.data);
  // Group n has its two offsets at 2n and 2n + 1, so group 3 reads entries 6 and 7.
  const PCRE2_SIZE from = ov[2 * group];
  const PCRE2_SIZE to = ov[2 * group + 1];
  // PCRE2 marks a group that took no part as unset.
  if (from == PCRE2_UNSET || to == PCRE2_UNSET) return std::nullopt;
  return std::make_pair(static_cast<size_t>(from), static_cast<size_t>(to));
}

}  // namespace jeq::interp::re
