// Filling new and growing containers from values already taken off the
// stack: the dict, set and tuple displays, the star and ** entries of
// displays and calls, and a list turned into a tuple. The vectors handed in
// are consumed: every value ends in the container or is released, also when
// a step fails.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// A new dict of alternating keys and values, stored in order.
Result<Value, RunError> dict_of_pairs(InterpContext& ctx, ValueVec flat, uint64_t pairs);
// A new set of the items, inserted in order.
Result<Value, RunError> set_of_items(InterpContext& ctx, ValueVec items);
// Adds the items to the set `set` in order.
Result<void, RunError> set_add_items(InterpContext& ctx, HeapId set, ValueVec items);
// Appends the items to the list `list`.
Result<void, RunError> list_append_items(Heap& heap, HeapId list, ValueVec items);
// A tuple of the list's items (the list consumed): it takes the list's
// storage when the list has no other reference, else copies the items.
Result<Value, RunError> tuple_of_list(Heap& heap, Value list);

// New references to a dict's entries; none when the value is no dict.
Result<std::optional<RunVec<DictEntry>>, RunError> dict_pairs_of(Heap& heap, const Value& v);
// Releases pairs [from, size): those a failed step never reached.
void release_dict_pairs(Heap& heap, const RunVec<DictEntry>& pairs, size_t from = 0);
// Stores the pairs into the dict `target` in order, a later key replacing
// an earlier one.
Result<void, RunError> dict_store_pairs(InterpContext& ctx, HeapId target, RunVec<DictEntry> pairs);
// TypeError "{}() argument after ** must be a mapping, not {}".
RunError dict_merge_not_mapping_error(std::string_view function, std::string_view type_name);
// Stores the pairs of a ** entry into the keywords of a call of `function`:
// the keys must be strs, and none may be there already.
Result<void, RunError> merge_keyword_pairs(InterpContext& ctx, HeapId kwargs, RunVec<DictEntry> pairs,
                                           std::string_view function);

}  // namespace jeq::interp
