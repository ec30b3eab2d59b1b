// The walk over the argument of str.join and bytes.join, and the joining:
// TypeError "can only join an iterable" for a value without the iteration
// protocol, then every item in order. Lists and tuples are read in place
// (the same items in the same order as their iterators give) with the
// run's deadline checked before every 64th item; other iterables go
// through the iteration protocol, whose steps check it themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/result.h"
#include "interp/heap/run_vec.h"
#include "interp/types/text/builder.h"
#include "interp/types/text/method_args.h"
#include "interp/vm/iter.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Whether two values are the same bits: the same object, or equal
// immediate values.
inline bool same_value_bits(const Value& a, const Value& b) { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

// The items of a list or tuple value; none for any other value.
inline ItemsPtr list_or_tuple_items(Heap& heap, const Value& v) {
  if (!v.is(ValueKind::Ref)) return nullptr;
  HeapObject& o = heap.get(v.as_ref());
  if (o.kind() == HeapKind::List) return &o.get<List>()->items;
  if (o.kind() == HeapKind::Tuple) return &o.get<Tuple>()->items;
  return nullptr;
}

// `append(index, item)` borrows the item, returns Result<void, RunError>
// and must run no program code; its failure ends the walk. The iterable is
// consumed.
template <class Append>
Result<void, RunError> for_each_join_item(Vm& vm, Value iterable, Append&& append) {
  Heap& heap = vm.heap();
  OwnedValue owned(heap, iterable);
  if (!has_iter_protocol(vm, iterable)) return err(exc_error(ExcType::TypeError, "can only join an iterable"));
  if (const ItemsPtr items = list_or_tuple_items(heap, iterable)) {
    for (uint64_t index = 0; index < items->size(); ++index) {
      if (auto t = heap.tracker().check_time_every_64(index); !t.ok()) return err(t.error().into_run_error());
      JEQ_TRY(append(index, (*items)[index]));
    }
    return {};
  }
  auto it = get_iter(vm, iterable);
  JEQ_TRY(it);
  OwnedValue iterator(heap, *it);
  owned.reset();
  IterReader reader(vm, iterator.get());
  for (uint64_t index = 0;; ++index) {
    auto next = reader.next();
    JEQ_TRY(next);
    if (!*next) return {};
    OwnedValue item(heap, **next);
    JEQ_TRY(append(index, item.get()));
  }
}

namespace text {

// The texts of the items joined by `separator`, grown through the memory
// maximum's growth check. `text_of(index, item)` gives an item's text,
// borrowed from the item, or the TypeError of an item of the wrong type.
// Lists and tuples are walked here rather than through for_each_join_item
// so that each item costs little more than its copy: an item that is the
// same value as the one before it (a str cannot change, and no program
// code runs during the walk) reuses its text.
template <class TextOf>
Result<std::string, RunError> joined_text(Vm& vm, std::string_view separator, Value iterable, TextOf&& text_of) {
  ChargedTextBuffer out(vm.heap());
  auto append = [&](uint64_t index, const Value& item) -> Result<void, RunError> {
    if (index > 0) {
      if (auto r = out.push_str(separator); !r.ok()) return err(r.error().into_run_error());
    }
    auto piece = text_of(index, item);
    JEQ_TRY(piece);
    if (auto r = out.push_str(*piece); !r.ok()) return err(r.error().into_run_error());
    return {};
  };
  Heap& heap = vm.heap();
  const ItemsPtr items = list_or_tuple_items(heap, iterable);
  if (items == nullptr) {
    JEQ_TRY(for_each_join_item(vm, iterable, append));
    return out.take_text();
  }
  OwnedValue owned(heap, iterable);
  const uint64_t count = items->size();
  const Value* data = items->data();
  char* at = out.end();
  size_t room = out.room();
  auto put = [&](std::string_view s) -> Result<void, RunError> {
    if (auto r = out.put(at, room, s); !r.ok()) [[unlikely]]
      return err(r.error().into_run_error());
    return {};
  };
  std::string_view last_text;
  for (uint64_t index = 0; index < count; ++index) {
    if (auto t = heap.tracker().check_time_every_64(index); !t.ok()) return err(t.error().into_run_error());
    if (index > 0) {
      JEQ_TRY(put(separator));
      if (same_value_bits(data[index], data[index - 1])) {
        JEQ_TRY(put(last_text));
        continue;
      }
    }
    auto piece = text_of(index, data[index]);
    JEQ_TRY(piece);
    last_text = *piece;
    JEQ_TRY(put(last_text));
  }
  return out.take_text(at);
}

// join: its one argument's items, each read by Kind::join_item.
template <class Kind>
Result<Value, RunError> join_method(Vm& vm, std::string_view separator, ArgValues args) {
  auto arg = take_exactly_one(std::move(args), Kind::name(StaticString::Join), vm.heap());
  JEQ_TRY(arg);
  auto text_of = [&vm](uint64_t index, const Value& item) { return Kind::join_item(vm, index, item); };
  auto joined = joined_text(vm, separator, *arg, text_of);
  JEQ_TRY(joined);
  return Kind::make(vm.heap(), std::move(*joined));
}

}  // namespace text
}  // namespace jeq::interp
