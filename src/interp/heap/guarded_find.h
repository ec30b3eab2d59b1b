// The lookup shared by dicts and sets. Equality may run interpreted __eq__
// code that changes the very container, so the lookup keeps no pointer into
// the entries across such a call: it owns references to what it compares,
// re-validates each position afterwards, starts over when the container
// changed, compares each distinct element at most once per attempt, and
// checks the time limit whenever it starts over or begins another pass.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/hash_index.h"
#include "interp/heap/storage.h"

namespace jeq::interp {

// A found position, none, or an error. The container (entries and index)
// must stay alive for the call; the caller holds a reference to it.
Result<std::optional<uint64_t>, RunError> guarded_find(const RunVec<DictEntry>& entries, const HashIndex& index,
                                                       const Value& key, uint64_t hash, InterpContext& ctx);
Result<std::optional<uint64_t>, RunError> guarded_find(const RunVec<SetEntry>& entries, const HashIndex& index,
                                                       const Value& key, uint64_t hash, InterpContext& ctx);

// Whether comparing the value can never run interpreted code: not a heap
// reference, or a heap str, bytes, range or big integer.
bool is_simple_value(const Value& v, const Heap& heap);

}  // namespace jeq::interp
