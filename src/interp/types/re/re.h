// re.Pattern and re.Match: compiling a pattern with its flags, the single
// and multiple match operations, the method tables of both kinds, and the
// per-machine state they run with (the matcher and the compiled-pattern
// cache of the re module functions).
//
// Positions Python code sees are characters; the engine's are bytes of the
// subject's UTF-8 text. Every search runs under the backtracking limit
// (re.PatternError) and the run's deadline (the uncatchable TimeoutError).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interp/types/re/engine.h"
#include "interp/vm/calls.h"

namespace jeq::interp::types {

// Compiles a pattern with the flag letters of IGNORECASE (2), MULTILINE (8)
// and DOTALL (16) put in front of it; other bits do nothing.
Result<std::shared_ptr<const re::Program>, re::EngineError> re_compile_with_flags(std::string_view text, uint32_t flags,
                                                                                  re::Anchor anchor);
// A payload compiled from a text without a size limit.
Result<RePattern, RunError> compile_pattern_unlimited(std::string text, uint32_t flags);
// A payload of its own for a new re.Pattern object: the same program, the
// anchored programs compiled so far, the text and the flags.
RePattern copy_pattern(const RePattern& p);

// search, match and fullmatch: a new re.Match, or None.
Result<Value, RunError> re_search(Vm& vm, RePattern& p, const Value& subject, std::string_view text);
Result<Value, RunError> re_match_prefix(Vm& vm, RePattern& p, const Value& subject, std::string_view text);
Result<Value, RunError> re_fullmatch(Vm& vm, RePattern& p, const Value& subject, std::string_view text);
Result<Value, RunError> re_findall(Vm& vm, const RePattern& p, std::string_view text);
// A list of re.Match objects, all found before it returns.
Result<Value, RunError> re_finditer(Vm& vm, const RePattern& p, const Value& subject, std::string_view text);
// A new str; `count` 0 replaces every match.
Result<Value, RunError> re_sub(Vm& vm, const RePattern& p, std::string_view repl, std::string_view text,
                               uint64_t count);
Result<Value, RunError> re_split(Vm& vm, const RePattern& p, std::string_view text, int64_t maxsplit);

// The count of sub: absent 0, a bool or an int of 0 or more itself; a
// negative int says nothing is to be replaced. The value is consumed.
struct ReCount {
  bool replace = true;
  uint64_t count = 0;
};
Result<ReCount, RunError> re_count_arg(Vm& vm, std::optional<Value> v);
// The TypeError of a replacement other than a str.
RunError re_callable_replacement_error();
// The maxsplit of split: absent 0, a bool or an int itself (either sign).
Result<int64_t, RunError> re_maxsplit_arg(Vm& vm, std::optional<Value> v);

// The method tables; the pack is consumed, the object borrowed.
Result<CallResult, RunError> re_pattern_call_attr(Vm& vm, HeapId pattern, const AttrName& name, ArgValues args);
Result<CallResult, RunError> re_match_call_attr(Vm& vm, HeapId match, const AttrName& name, ArgValues args);

// A compiled str pattern shared by the cache slot that holds it and the
// calls that use it; freed by its last holder.
struct SharedPattern {
  uint64_t holders = 1;
  RePattern pattern;
  uint64_t charged = 0;  // what the record charged the run's account
};

// A new record of one holder that no cache slot holds, charged to the run.
Result<SharedPattern*, RunError> shared_pattern_adopt(Heap& heap, RePattern pattern);
// Drops one holder of a record, freeing it with the last.
void shared_pattern_release(Heap& heap, SharedPattern* record);

// The re module's compiled-pattern cache of one machine: 256 slots made at
// the first cached compile, probed five slots from the home slot (no
// wrap), keyed by a SipHash of the text and the flags.
class PatternCache {
 public:
  static constexpr size_t kSlots = 256;
  static constexpr size_t kProbe = 5;
  static constexpr size_t kMaxText = 4096;
  static constexpr uint64_t kSizeLimit = 65536;

  explicit PatternCache(Heap& heap);
  ~PatternCache();
  PatternCache(const PatternCache&) = delete;
  PatternCache& operator=(const PatternCache&) = delete;

  // The record of a text and flags with one more holder, compiling and
  // filing it on a miss; a compile error files nothing.
  Result<SharedPattern*, RunError> get(std::string_view text, uint16_t flags);

 private:
  struct Slot {
    uint64_t hash = 0;
    SharedPattern* record = nullptr;
  };
  Heap& heap_;
  std::unique_ptr<Slot[]> slots_;
  uint64_t keys_[4] = {};
};

// The machine's regular-expression state, made on first use: the matcher
// and the cache (none until the first cached compile).
struct ReRunState {
  re::Matcher matcher;
  std::unique_ptr<PatternCache> cache;
};
ReRunState& re_run_state(Vm& vm);
// The cache of the machine, made now if absent.
PatternCache& re_pattern_cache(Vm& vm);

}  // namespace jeq::interp::types
