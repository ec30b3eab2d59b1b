// The read side of subscripts: dicts (with the Counter and defaultdict
// rules) and match groups here, every other kind through its row of the
// kind table.
#include "interp/vm/subscript.h"

#include <string>

#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/ops/seq.h"
#include "interp/vm/call_result.h"
#include "interp/vm/handlers.h"
#include "interp/vm/index.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/text.h"
#include "interp/value/str_value.h"

namespace jeq::interp {
namespace {

RunError index_error(std::string text) { return exc_error(ExcType::IndexError, std::move(text)); }

RunError not_subscriptable(std::string_view type_name) {
  return exc_error(ExcType::TypeError, "'" + std::string(type_name) + "' object is not subscriptable");
}

Result<Value, RunError> match_item(Vm& vm, const ReMatch& m, const Value& key) {
  if (key.is(ValueKind::Int) || key.is(ValueKind::Bool)) return match_group_value(vm, m, *int_like_i64(vm, key));
  if (const std::optional<std::string_view> name = str_text(key, vm.heap(), vm.interns())) {
    for (const auto& [group_name, number] : m.group_names) {
      if (group_name == *name) return match_group_value(vm, m, number);
    }
  }
  return err(index_error("no such group"));
}

Result<Value, RunError> dict_item(Vm& vm, HeapId id, const Value& key) {
  Dict& d = *vm.heap().get(id).get<Dict>();
  auto found = dict_get(d, key, vm);
  JEQ_TRY(found);
  if (*found) return **found;
  // The lookup may have run __eq__ and __hash__: read the dict again.
  const Dict& after = *vm.heap().get(id).get<Dict>();
  if (after.kind == nullptr) return err(key_error_new(vm, key));
  if (after.kind->tag == DictKind::Tag::Counter) return Value::integer(0);
  return defaultdict_missing(vm, id, key);
}

Result<Value, RunError> heap_item(Vm& vm, const Value& container, const Value& key) {
  Heap& heap = vm.heap();
  const HeapId id = container.as_ref();
  HeapObject& o = heap.get(id);
  switch (o.kind()) {
    case HeapKind::Dict: return dict_item(vm, id, key);
    case HeapKind::ReMatch: return match_item(vm, *o.get<ReMatch>(), key);
    case HeapKind::NamedTupleClass: case HeapKind::HostClassType: case HeapKind::ClassObject:
      return err(not_subscriptable("type"));
    default:
      if (const auto item = kind_table(o.kind()).get_item) return item(vm, id, key);
      return err(not_subscriptable(heap_type_name(o, heap, vm.interns())));
  }
}

}  // namespace

Result<Value, RunError> get_item(Vm& vm, const Value& container, const Value& key) {
  switch (container.kind()) {
    case ValueKind::InternString: return kind_table(HeapKind::Str).get_item_interned(vm, container, key);
    case ValueKind::InternBytes: return kind_table(HeapKind::Bytes).get_item_interned(vm, container, key);
    case ValueKind::Ref: {
      HeapPtr guard = vm.heap().read_ptr(container.as_ref());
      return heap_item(vm, container, key);
    }
    default: return err(not_subscriptable(vm.type_name_of(container)));
  }
}

RunError key_error_new(Vm& vm, const Value& key) {
  auto text = value_str(vm, key);
  std::string message = text.ok() ? std::move(*text) : "<" + vm.type_name_of(key) + ">";
  return exc_error(ExcType::KeyError, std::move(message));
}

Result<Value, RunError> defaultdict_missing(Vm& vm, HeapId dict, const Value& key) {
  Heap& heap = vm.heap();
  const Dict* d = heap.get(dict).get<Dict>();
  if (d == nullptr || d->kind == nullptr || d->kind->tag != DictKind::Tag::DefaultDict || !d->kind->default_factory) {
    return err(key_error_new(vm, key));
  }
  auto made = call_value_to_completion(vm, "default_factory", vm.copy(*d->kind->default_factory), ArgValues());
  JEQ_TRY(made);
  const Value result = *made;
  // The factory ran user code: the dict is read again (it stays alive
  // under the caller's read guard).
  auto replaced = dict_set_item(*heap.get(dict).get<Dict>(), vm.copy(key), vm.copy(result), vm);
  if (!replaced.ok()) {
    heap.release(result);
    return err(replaced.take_error());
  }
  if (*replaced) heap.release(**replaced);
  return result;
}

Result<Value, RunError> match_group_value(Vm& vm, const ReMatch& m, int64_t group) {
  if (group < 0 || static_cast<uint64_t>(group) > m.groups.size()) return err(index_error("no such group"));
  std::pair<uint64_t, uint64_t> span{m.start_byte, m.end_byte};
  if (group > 0) {
    const auto& g = m.groups[static_cast<size_t>(group - 1)];
    if (!g) return Value::none();
    span = *g;
  }
  const std::string_view text = *str_text(m.subject, vm.heap(), vm.interns());
  return str_value_from_text(vm.heap(), std::string(text.substr(span.first, span.second - span.first)));
}

Result<Value, RunError> Vm::get_item(const Value& container, const Value& key) {
  return interp::get_item(*this, container, key);
}

}  // namespace jeq::interp
