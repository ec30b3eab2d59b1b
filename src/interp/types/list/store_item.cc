// list[i] = value for every key the machine's inline store declines: bools,
// big ints, negative and out-of-range positions, and the refusals. The
// store replaces the element at a position and never changes the length
// (there is no slice assignment).
#include <string>
#include <utility>

#include "interp/ops/index.h"
#include "interp/types/kind_rows.h"
#include "interp/vm/vm.h"

namespace jeq::interp::types {
namespace {

// The value is kept on success; the machine releases it on failure.
Result<void, RunError> list_store_item(Vm& vm, HeapId id, const Value& key, Value value) {
  List& l = *vm.heap().get(id).get<List>();
  std::optional<int64_t> index;
  if (key.is(ValueKind::Bool)) {
    index = key.as_bool() ? 1 : 0;
  } else if (key.is(ValueKind::Int) || is_big_int(vm, key)) {
    index = int_like_i64(vm, key);
    if (!index) return err(cannot_fit_error("int"));
  } else {
    return err(exc_error(ExcType::TypeError, "list indices must be integers or slices, not " + vm.type_name_of(key)));
  }
  const std::optional<uint64_t> at = normalize_index(*index, l.items.size());
  if (!at) return err(exc_error(ExcType::IndexError, "list assignment index out of range"));
  l.has_refs = l.has_refs || value.is(ValueKind::Ref);
  vm.heap().release(std::exchange(l.items[*at], value));
  return {};
}

}  // namespace

void list_store_rows(KindRows& rows) { rows.machine_of(HeapKind::List).set_item = list_store_item; }

}  // namespace jeq::interp::types
