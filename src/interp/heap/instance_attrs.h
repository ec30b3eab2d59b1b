// The attributes of an instance (see Instance in objects.h). In the layout
// form an attribute is a program name (an interned str) at its position in
// the instance's layout, its value at the same position of the instance's
// values; an instance whose names leave the layouts' bounds, or that is
// given a name the program never spells (an attribute name built at run
// time), holds a dict of its own instead, in the same order. Either form
// answers reads, stores and walks in the order the names were added.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "interp/heap/context.h"
#include "interp/heap/heap.h"

namespace jeq::interp {

// The number of attributes.
inline size_t instance_len(const Instance& inst) { return inst.dict_form() ? inst.dict()->len() : inst.len; }

// The value of an attribute (borrowed), or null.
const Value* instance_get_name(const Heap& heap, const Interns& interns, const Instance& inst, StringId name);
const Value* instance_get_text(const Heap& heap, const Interns& interns, const Instance& inst, std::string_view text);

// The key and value of the attribute at position i in order (borrowed), or
// none past the end. A key in the layout form is made in `key_store`.
std::optional<std::pair<const Value*, const Value*>> instance_entry(const Heap& heap, const Instance& inst, size_t i,
                                                                    Value& key_store);

// Makes room for one more value of the layout-form instance `id`, whose
// layout becomes `next` (its own with one more name): the new place,
// empty, or null when the memory limit refuses the room (the instance is
// as it was).
Value* instance_grow(Heap& heap, HeapId id, uint32_t next);

// Stores an attribute of the instance `id`: the key (an interned or heap
// str) and the value are consumed. The replaced value passes to the caller;
// on failure (the memory limit) both are released and the instance is as
// it was.
Result<std::optional<Value>, RunError> instance_store(InterpContext& ctx, HeapId id, Value key, Value value);
// The same under a program name.
Result<std::optional<Value>, RunError> instance_store_name(InterpContext& ctx, HeapId id, StringId name, Value value);

}  // namespace jeq::interp
