#include "interp/heap/set_storage.h"

#include "interp/heap/guarded_find.h"

namespace jeq::interp {

Result<std::optional<uint64_t>, RunError> set_find_hashed(const SetStorage& s, const Value& key, int64_t hash,
                                                          InterpContext& ctx) {
  return guarded_find(s.entries, s.index, key, static_cast<uint64_t>(hash), ctx);
}

}  // namespace jeq::interp
