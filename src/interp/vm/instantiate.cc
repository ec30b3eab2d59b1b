#include "interp/vm/instantiate.h"

#include "interp/heap/dict.h"
#include "interp/heap/names.h"
#include "interp/vm/attr_lookup.h"
#include "interp/vm/calls.h"
#include "interp/vm/hot_ops.h"

namespace jeq::interp {
namespace {

// The __init__ of a user class as a call site's cache entry finds it, else
// as its namespace holds it (filling the entry); null when it has none.
const Value* cached_init(Vm& vm, const uint8_t* site, HeapId cls, const ClassObject& c) {
  const Dict& ns = c.namespace_dict;
  if (const AttrSite* s = vm.attr_cache.find(site);
      s != nullptr && s->kind == AttrSite::Kind::Init && s->class_id == cls) {
    if (const Value* v = entry_named(ns, s->index, s->value)) return v;
  }
  const Value* v = dict_get_str(ns, "__init__", vm.heap(), vm.interns());
  if (v == nullptr) {
    // No __init__, and no dataclass's generated one: every call of the
    // class from here makes a bare instance until a class namespace is
    // written.
    if (dict_get_str(ns, "__dataclass_fields__", vm.heap(), vm.interns()) == nullptr) {
      AttrSite& row = vm.attr_cache.row(site);
      row = AttrSite{site, cls, Value(), 0, 0, AttrSite::Kind::NoInit};
      row.direct.epoch = vm.heap().class_epoch();
    }
    return nullptr;
  }
  for (size_t i = 0; i < ns.entries.size(); ++i) {
    const DictEntry& e = ns.entries[i];
    if (&e.value == v && e.key.is(ValueKind::InternString)) {
      vm.attr_cache.row(site) = AttrSite{site, cls, e.key, static_cast<uint32_t>(i), 0, AttrSite::Kind::Init};
      break;
    }
  }
  return v;
}

}  // namespace

// The instance waits beneath the __init__ frame, as the general call leaves
// it, and the frame's return gives it back in place of None; C() of a class
// with no __init__ leaves it in the class's place. The instance takes over
// the stack's reference to its class; the class is counted up and down
// around the allocation, which keeps its reference when the memory limit
// refuses the instance, and whose release marks the class a collection
// candidate as every release of a class does.
std::optional<Step> enter_init(Vm& vm, HeapId cls, size_t base, size_t n) {
  Heap& heap = vm.heap();
  ValueVec& stack = vm.stack;
  const ClassObject* c = heap.get(cls).get<ClassObject>();
  if (c == nullptr) return std::nullopt;
  const uint8_t* const site = vm.frame.bytecode + vm.instruction_ip;
  bool bare = false;
  if (n == 0) {
    const AttrSite* s = vm.attr_cache.find(site);
    bare = s != nullptr && s->kind == AttrSite::Kind::NoInit && s->class_id == cls &&
           s->direct.epoch == heap.class_epoch();
  }
  FunctionId id = 0;
  const CompiledFunction* f = nullptr;
  if (!bare) {
    const Value* init = cached_init(vm, site, cls, *c);
    if (init == nullptr || !init->is(ValueKind::DefFunction)) return std::nullopt;
    id = init->as_function_id();
    f = &function_record(vm, id);
    if (!takes_exactly(*f, n + 1)) return std::nullopt;
    // One slot more for the instance beneath the frame: most often the
    // caller's reservation has it.
    if (stack.size() == stack.capacity()) {
      if (auto room = vm.reserve_stack(1); !room.ok()) return vm.raise(room.take_error());
    }
  }
  heap.inc_ref(cls);
  auto made = heap.allocate_instance(cls);
  if (!made.ok()) return vm.raise(made.error().into_run_error());
  const Value instance = Value::ref(*made);
  if (bare) {
    stack[base] = instance;
    heap.dec_ref(cls);
    return Step::Continue;
  }
  stack.push_back_unchecked(Value());
  Value* const at = stack.data() + base;
  for (size_t i = n; i > 0; --i) at[i + 1] = at[i];
  at[0] = instance;
  at[1] = clone_ref(instance, heap);
  heap.dec_ref(cls);
  const size_t callers = vm.frames.size();
  const Step step = hot::enter_simple(vm, id, *f, base + 1, n + 1, false);
  if (vm.frames.size() > callers) vm.frame.init_check = true;
  return step;
}

}  // namespace jeq::interp
