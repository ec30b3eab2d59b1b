// Membership: `item in container`, decided by the container.
#pragma once

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/dict.h"
#include "interp/heap/guarded_find.h"
#include "interp/heap/set_storage.h"

namespace jeq::interp {

// Whether the container holds the item; both borrowed. Texts search
// substrings; lists, tuples, named tuples, deques and dict values scan with
// == (identity first); dicts, their key and item views and sets look the
// item up by hash; ranges test arithmetically.
Result<bool, RunError> contains_op(InterpContext& ctx, const Value& container, const Value& item);
// The same for a dict or set and an item whose hash and == run no code (an
// int, a str, a tuple of numbers and texts), decided with nothing run: the
// item's position, or kKeyMissing; kKeyUndecided for every other pair,
// which contains_op then answers. Inline: a call layer costs a membership
// test as much as its dispatch on the kind, and a position (not an
// optional) leaves the caller one compare per outcome. The container's
// object is read by the caller, who may hold its slot for the release.
[[gnu::always_inline]] inline uint64_t contains_quick_in(InterpContext& ctx, HeapObject& o, const Value& item) {
  uint64_t at = kKeyUndecided;
  if (Dict* d = o.get<Dict>()) {
    at = dict_find_quick(*d, item, ctx);
  } else if (const Set* s = o.get<Set>()) {
    at = set_find_quick(s->storage, item, ctx);
  } else if (const FrozenSet* f = o.get<FrozenSet>()) {
    at = set_find_quick(f->storage, item, ctx);
  }
  return at;
}
// The same from the container's value.
[[gnu::always_inline]] inline uint64_t contains_quick(InterpContext& ctx, const Value& container, const Value& item) {
  if (!container.is(ValueKind::Ref)) return kKeyUndecided;
  return contains_quick_in(ctx, ctx.heap().get(container.as_ref()), item);
}

}  // namespace jeq::interp
