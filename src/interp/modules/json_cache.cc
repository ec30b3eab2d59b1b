/*
 * Shares one heap str between equal short texts through a fixed table of slots. A lookup hashes
 * the text with SipHash under random keys drawn for each cache, then probes a few neighbouring
 * slots. A parse takes the cache out of the machine's slot and has to return it afterwards for the
 * next parse to find it.
 */
#include "interp/modules/json_cache.h"

#include "interp/ops/seq.h"
#include "interp/value/siphash.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {

JsonStringCache::JsonStringCache(Heap& heap) : heap_(heap), slots_(std::make_unique<Slot[]>(kSlots)) {
  for (uint64_t& k : keys_) k = random_hash_key();
  for (size_t i = 0; i < kSlots; ++i) slots_[i].value = Value::none();
}

JsonStringCache::~JsonStringCache() {
  for (size_t i = 0; i < kSlots; ++i) heap_.release(slots_[i].value);
}

Result<Value, RunError> JsonStringCache::lookup_or_insert(std::string_view text) {
  SipHasher13 hasher(keys_[0], keys_[1]);
  hasher.write(text);
  const uint64_t hash = hasher.finish();
  // The mask works as a modulo because kSlots is a power of two. Probing wraps around: home 16382
  // tries 16382, 16383, 0, 1 and 2.
  const size_t home = hash & (kSlots - 1);
  Slot* empty = nullptr;
  for (size_t i = 0; i < kProbe; ++i) {
    Slot& s = slots_[(home + i) & (kSlots - 1)];
    // Slots are never emptied before destruction, so a text cannot sit beyond the first empty
    // slot.
    if (!s.value.is(ValueKind::Ref)) {
      empty = &s;
      break;
    }
    if (s.hash != hash) continue;
    const HeapStr* str = heap_.get(s.value.as_ref()).get<HeapStr>();
    if (str != nullptr && str->text == text) return clone_ref(s.value, heap_);
  }
  auto made = str_value_from_view(heap_, text);
  if (!made.ok() || empty == nullptr) return made;
  empty->hash = hash;
  empty->value = clone_ref(*made, heap_);
  return made;
}

namespace {

// The machine's slot of the cache: made by the first loads that needs it,
// moved out for the length of each parse.
ModuleState& json_cache_slot(Vm& vm) {
  static const ModuleStateKey key;
  return vm.module_state(key);
}

}  // namespace

std::unique_ptr<JsonStringCache> take_json_cache(Vm& vm) {
  return std::unique_ptr<JsonStringCache>(static_cast<JsonStringCache*>(json_cache_slot(vm).take()));
}

void return_json_cache(Vm& vm, std::unique_ptr<JsonStringCache> cache) {
  if (cache == nullptr) return;
  json_cache_slot(vm).set(cache.release(), [](void* p) { delete static_cast<JsonStringCache*>(p); });
}

}  // namespace jeq::interp::modules
