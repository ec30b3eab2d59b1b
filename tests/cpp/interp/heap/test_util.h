// Small builders shared by the heap tests.
#pragma once

#include <string>
#include <vector>

#include "interp/heap/heap.h"

namespace jeq::interp::testing {

inline HeapId new_list(Heap& h, std::vector<Value> items = {}) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  return h.allocate_object(List{std::move(items), refs});
}

inline HeapId new_tuple(Heap& h, std::vector<Value> items) {
  bool refs = false;
  for (const Value& v : items) refs = refs || v.is(ValueKind::Ref);
  return h.allocate_object(Tuple{std::move(items), refs, 0});
}

inline HeapId new_str(Heap& h, std::string text) { return h.allocate_object(HeapStr{std::move(text), 0}); }

// Appends a value to a list, taking over the caller's reference.
inline void list_push(Heap& h, HeapId list, Value v) {
  List* l = h.get_as<List>(list);
  if (v.is(ValueKind::Ref)) l->has_refs = true;
  l->items.push_back(v);
}

}  // namespace jeq::interp::testing
