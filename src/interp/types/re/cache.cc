// The machine's regular-expression state and the re module's cache of
// compiled str patterns.
#include <cstring>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/types/re/re.h"
#include "interp/value/siphash.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {
namespace {

// What a record costs the run's account beyond its pattern's texts.
uint64_t record_bytes(const RePattern& p) {
  return block_charge(1, sizeof(SharedPattern)) + block_charge(p.pattern.size() + 1, 1) + p.program_bytes;
}

}  // namespace

PatternCache::PatternCache(Heap& heap) : heap_(heap), slots_(std::make_unique<Slot[]>(kSlots)) {
  for (uint64_t& k : keys_) k = random_hash_key();
}

PatternCache::~PatternCache() {
  for (size_t i = 0; i < kSlots; ++i) {
    if (slots_[i].record != nullptr) shared_pattern_release(heap_, slots_[i].record);
  }
}

// Drops one holder; the last one out credits the account with the amount stored at adoption and
// deletes the record.
void shared_pattern_release(Heap& heap, SharedPattern* record) {
  if (record->holders == 0) fatal("a shared pattern is released once per holder");
  if (--record->holders > 0) return;
  heap.account().credit(record->charged);
  delete record;
}

Result<SharedPattern*, RunError> shared_pattern_adopt(Heap& heap, RePattern pattern) {
  const uint64_t bytes = record_bytes(pattern);
  // The charge comes before the allocation, so a refused charge leaves no record behind. The new
  // record starts with one holder, the caller.
  if (auto charged = heap.account().charge(bytes); !charged.ok()) return err(charged.error().into_run_error());
  return new SharedPattern{1, std::move(pattern), bytes};
}

// Looks the pattern up by a keyed hash of text and flags and compiles it on a miss. The record
// returned carries a holder for the caller, who must release it once.
Result<SharedPattern*, RunError> PatternCache::get(std::string_view text, uint16_t flags) {
  SipHasher13 hasher(keys_[0], keys_[1]);
  hasher.write(text);
  hasher.write_le16(flags);
  const uint64_t hash = hasher.finish();
  // The low byte of the hash picks a home slot from 0 to 255; probing goes upward from there
  // without wrapping.
  const size_t home = hash & 0xff;
  // Without an empty slot among the probed ones the home slot is reused.
  size_t insert_at = home;
  for (size_t i = home; i < kSlots && i < home + kProbe; ++i) {
    Slot& s = slots_[i];
    // Slots are replaced but not emptied while the cache lives, so an entry cannot lie beyond an
    // empty slot and the probe may stop here.
    if (s.record == nullptr) {
      insert_at = i;
      break;
    }
    const RePattern& p = s.record->pattern;
    // The flags and text are compared as well, so two patterns with equal hashes are not mixed up.
    if (s.hash == hash && p.flags == flags && p.pattern == text) {
      ++s.record->holders;
      return s.record;
    }
  }
  auto pattern = compile_pattern_unlimited(std::string(text), flags);
  JEQ_TRY(pattern);
  // A program past the size limit works, but uncached and unlimited.
  if (re::program_code_bytes(*pattern->regex) > kSizeLimit) return shared_pattern_adopt(heap_, std::move(*pattern));
  pattern->size_limit = kSizeLimit;
  auto record = shared_pattern_adopt(heap_, std::move(*pattern));
  JEQ_TRY(record);
  // Adoption gave one holder, and this adds the second: one for the slot, one for the caller.
  ++(*record)->holders;
  Slot& slot = slots_[insert_at];
  // The displaced record lives on while a pattern outside the cache still holds it.
  if (slot.record != nullptr) shared_pattern_release(heap_, slot.record);
  slot.record = *record;
  slot.hash = hash;
  return *record;
}

ReRunState& re_run_state(Vm& vm) {
  static const ModuleStateKey key;
  ModuleState& slot = vm.module_state(key);
  if (void* state = slot.get()) return *static_cast<ReRunState*>(state);
  auto* state = new ReRunState();
  // The slot keeps a void pointer, so the deleter has to restore the type for the right destructor
  // to run.
  slot.set(state, [](void* p) { delete static_cast<ReRunState*>(p); });
  return *state;
}

PatternCache& re_pattern_cache(Vm& vm) {
  ReRunState& state = re_run_state(vm);
  if (!state.cache) state.cache = std::make_unique<PatternCache>(vm.heap());
  return *state.cache;
}

}  // namespace jeq::interp::types
