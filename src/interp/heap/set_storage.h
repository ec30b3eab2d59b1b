// Lookup in set and frozenset storage: the guarded lookup over set entries.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/storage.h"

namespace jeq::interp {

// The position of the element equal to the key (borrowed), given the key's
// hash from set_element_hash; none when absent.
Result<std::optional<uint64_t>, RunError> set_find_hashed(const SetStorage& s, const Value& key, int64_t hash,
                                                          InterpContext& ctx);

}  // namespace jeq::interp
