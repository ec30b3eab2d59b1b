// Jumps, for-loop iteration and unpacking.
#include <optional>
#include <string>

#include "base/fatal.h"
#include "interp/heap/names.h"
#include "interp/ops/loop_rows.h"
#include "interp/value/str_value.h"
#include "interp/vm/handlers.h"
#include "interp/vm/hot_loop.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {
namespace {

Step jump_if(Vm& vm, bool when, bool keep) {
  const int16_t offset = vm.read_i16();
  const Value cond = vm.pop();
  // Conditions are mostly the bools of comparisons.
  bool truth = false;
  if (cond.is(ValueKind::Bool)) {
    truth = cond.as_bool();
  } else {
    auto t = vm.truth(cond);
    if (!t.ok()) {
      vm.heap().release(cond);
      return vm.raise(t.take_error());
    }
    truth = *t;
  }
  if (truth == when) {
    if (keep) {
      vm.push(cond);
    } else {
      vm.heap().release(cond);
    }
    vm.jump(offset);
  } else {
    vm.heap().release(cond);
  }
  return Step::Continue;
}
Step op_jump_if_true(Vm& vm) { return jump_if(vm, true, false); }
Step op_jump_if_false(Vm& vm) { return jump_if(vm, false, false); }
Step op_jump_if_true_or_pop(Vm& vm) { return jump_if(vm, true, true); }
Step op_jump_if_false_or_pop(Vm& vm) { return jump_if(vm, false, true); }

constexpr uint64_t container_iterables() {
  uint64_t m = 0;
  for (HeapKind k : {HeapKind::List, HeapKind::Tuple, HeapKind::Set, HeapKind::FrozenSet, HeapKind::Dict,
                     HeapKind::DictKeys, HeapKind::DictValues, HeapKind::DictItems}) {
    m |= uint64_t{1} << static_cast<unsigned>(k);
  }
  return m;
}
constexpr uint64_t kContainerIterables = container_iterables();

}  // namespace

Step hot::get_iter_slow(Vm& vm) {
  const Value iterable = vm.pop();
  if (iterable.is(ValueKind::Ref)) {
    Heap& heap = vm.heap();
    const HeapObject& o = heap.get(iterable.as_ref());
    // The containers' iterators are made by their kind's row alone, which
    // runs no code: the general protocol's guard and tests are not needed.
    if ((kContainerIterables >> static_cast<unsigned>(o.kind())) & 1) {
      auto it = kind_table(o.kind()).iter(heap, iterable.as_ref());
      heap.release(iterable);
      if (!it.ok()) return vm.raise(it.take_error());
      vm.push(*it);
      return Step::Continue;
    }
  }
  auto it = get_iter(vm, iterable);
  vm.heap().release(iterable);
  if (!it.ok()) return vm.raise(it.take_error());
  vm.push(*it);
  return Step::Continue;
}

namespace {

// A dict entry's key and value stored at once into the two plain locals
// whose StoreLocals start at `at` (each below the iterator's place), as
// those instructions would store them; false leaves them to run.
bool store_pair(Vm& vm, const DictEntry& e, size_t at) {
  const uint8_t* code = vm.frame.bytecode;
  constexpr auto kStore = static_cast<uint8_t>(Opcode::StoreLocal);
  if (at + 4 > vm.frame.bytecode_len || code[at] != kStore || code[at + 2] != kStore) return false;
  const size_t k = vm.frame.stack_base + code[at + 1];
  const size_t v = vm.frame.stack_base + code[at + 3];
  const size_t limit = vm.stack.size() - 1;
  if (k >= limit || v >= limit) return false;
  const Value key = vm.copy(e.key);
  const Value value = vm.copy(e.value);
  const Value old_k = vm.stack[k];
  vm.stack[k] = key;
  const Value old_v = vm.stack[v];
  vm.stack[v] = value;
  vm.frame.ip = at + 4;
  vm.heap().release(old_k);
  vm.heap().release(old_v);
  return true;
}

// An ASCII str advances in place without running any code or allocating,
// so it needs no guard; none is returned for every other kind, which the
// kind's row steps.
std::optional<hot::LoopStep> for_iter_plain(Vm& vm, HeapId iterator) {
  Heap& heap = vm.heap();
  HeapObject& o = heap.get(iterator);
  switch (o.kind()) {
    case HeapKind::StrIterator: {
      StrIterator& it = *o.get<StrIterator>();
      if (!it.ascii) return std::nullopt;
      const std::optional<std::string_view> text = str_text(it.str, heap, vm.interns());
      if (!text || it.position >= text->size()) return std::nullopt;
      vm.push(*str_value_from_ascii(static_cast<uint8_t>((*text)[it.position++])));
      return 0;
    }
    default: return std::nullopt;
  }
}

// A loop that unpacks each item into two targets takes the key and the
// value without building the pair: the unpacking is done here, and into
// plain locals the two stores too, or into a comprehension's targets on
// the stack the LiftToTop that orders them; those count for the clock.
// The unpack itself is not counted, as it never was: the count of such a
// loop stays what it has been. Any other item is built by the general
// step, which also raises for a dict that changed size.
hot::LoopStep dict_items_step(Vm& vm, DictItemIterator& it, int16_t offset, int countdown) {
  const size_t at = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  const bool pairs =
      at + 2 <= vm.frame.bytecode_len && code[at] == static_cast<uint8_t>(Opcode::UnpackSequence) && code[at + 1] == 2;
  if (!pairs && !it.exhausted) return hot::for_iter_slow(vm, offset, countdown);
  const DictEntry* e = nullptr;
  switch (dict_walk(it, e)) {
    case WalkStep::Item: break;
    case WalkStep::End: return hot::loop_end(vm, offset);
    case WalkStep::Changed: return hot::for_iter_slow(vm, offset, countdown);
  }
  if (countdown >= 2 && store_pair(vm, *e, at + 2)) return 2;
  if (countdown >= 1 && at + 4 <= vm.frame.bytecode_len && code[at + 2] == static_cast<uint8_t>(Opcode::LiftToTop) &&
      code[at + 3] == 1) {
    vm.push(vm.copy(e->key));
    vm.push(vm.copy(e->value));
    vm.frame.ip = at + 4;
    return 1;
  }
  vm.push(vm.copy(e->value));
  vm.push(vm.copy(e->key));
  vm.frame.ip = at + 2;
  return 0;
}

// The next row of two stored into the locals at `a` and `b` of the stack,
// as the StoreLocals would store them, the code going on at `next`.
[[gnu::always_inline]] inline hot::LoopStep store_row_pair(Vm& vm, ItertoolsIterator& it, size_t a, size_t b,
                                                           size_t next) {
  Value first;
  Value second;
  take_pair(it, first, second);
  const Value old_a = vm.stack[a];
  vm.stack[a] = first;
  const Value old_b = vm.stack[b];
  vm.stack[b] = second;
  vm.frame.ip = next;
  vm.heap().release(old_a);
  vm.heap().release(old_b);
  return 3;
}

// A loop's rows of zip or enumerate (see loop_rows.h). A row of two that
// the instructions after the step unpack goes, with no tuple, into their
// two plain locals where the rows were told of them when the loop started
// (the unpack and the stores counted for the clock), else onto the stack
// in the order the unpack leaves it (the unpack counted); any other row is
// pushed as a new tuple. At the end every place has been emptied: the
// iterator is freed with no walk over them. The other itertools iterators
// take the slow step.
[[gnu::noinline]] hot::LoopStep loop_rows_step(Vm& vm, HeapObject& o, int16_t offset, int countdown) {
  ItertoolsIterator& it = *o.get<ItertoolsIterator>();
  if (it.kind != ItertoolsKind::Rows) return hot::for_iter_slow(vm, offset, countdown);
  if (!rows_left(it)) {
    it.values.clear();
    return hot::loop_end(vm, offset);
  }
  const size_t at = vm.frame.ip;
  const uint8_t* code = vm.frame.bytecode;
  if (code == it.pair_code && at == it.pair_at && countdown >= 3) {
    // No target may be the iterator's own place, on top of the stack.
    const size_t a = vm.frame.stack_base + it.pair_locals[0];
    const size_t b = vm.frame.stack_base + it.pair_locals[1];
    const size_t limit = vm.stack.size() - 1;
    if (a < limit && b < limit) return store_row_pair(vm, it, a, b, at + 6);
  }
  if (countdown >= 1 && row_values(it) == 2 && at + 2 <= vm.frame.bytecode_len &&
      code[at] == static_cast<uint8_t>(Opcode::UnpackSequence) && code[at + 1] == 2) {
    Value first;
    Value second;
    take_pair(it, first, second);
    vm.push(second);
    vm.push(first);
    vm.frame.ip = at + 2;
    return 1;
  }
  auto row = take_row(vm.heap(), it);
  if (!row.ok()) {
    vm.heap().release(vm.pop());
    return hot::loop_step(vm.raise(row.take_error()));
  }
  vm.push(*row);
  return 0;
}

}  // namespace

bool hot::container_truth(Vm& vm, HeapId id, bool& truth) {
  const HeapObject& o = vm.heap().get(id);
  switch (o.kind()) {
    case HeapKind::List: truth = !o.get<List>()->items.empty(); return true;
    case HeapKind::Tuple: truth = !o.get<Tuple>()->items.empty(); return true;
    case HeapKind::Dict: truth = o.get<Dict>()->len() != 0; return true;
    case HeapKind::Set: truth = o.get<Set>()->storage.len() != 0; return true;
    default: return false;
  }
}

// Sets and dict keys and values advance without running any code or
// allocating, and their ends change nothing in their iterators but what
// the kind's own step changes (a dict walk's end marks it exhausted): no
// reader is needed. A set or dict that changed size, and every other kind,
// take the slow step, which raises or asks the kind's row.
hot::LoopStep hot::for_iter_more(Vm& vm, HeapObject& o, int16_t offset, int countdown) {
  Heap& heap = vm.heap();
  switch (o.kind()) {
    case HeapKind::SetIterator: {
      const Value* item = nullptr;
      switch (set_walk(heap, *o.get<SetIterator>(), item)) {
        case WalkStep::Item: return loop_item(vm, code_at(vm), *item, countdown);
        case WalkStep::End: return loop_end(vm, offset);
        case WalkStep::Changed: break;
      }
      break;
    }
    case HeapKind::DictKeyIterator:
    case HeapKind::DictValueIterator: {
      const bool keys = o.kind() == HeapKind::DictKeyIterator;
      const DictEntry* e = nullptr;
      const WalkStep w = keys ? dict_walk(*o.get<DictKeyIterator>(), e) : dict_walk(*o.get<DictValueIterator>(), e);
      switch (w) {
        case WalkStep::Item: return loop_item(vm, code_at(vm), keys ? e->key : e->value, countdown);
        case WalkStep::End: return loop_end(vm, offset);
        case WalkStep::Changed: break;
      }
      break;
    }
    case HeapKind::DictItemIterator: return dict_items_step(vm, *o.get<DictItemIterator>(), offset, countdown);
    case HeapKind::ItertoolsIterator: return loop_rows_step(vm, o, offset, countdown);
    case HeapKind::StrIterator: {
      // An ASCII str's characters are interned values, read in place; its
      // end is left to the kind's own step.
      StrIterator& it = *o.get<StrIterator>();
      if (!it.ascii) break;
      const std::optional<std::string_view> text =
          it.held != nullptr ? std::optional<std::string_view>(it.held->text) : str_text(it.str, heap, vm.interns());
      if (!text || it.position >= text->size()) break;
      const uint8_t c = static_cast<uint8_t>((*text)[it.position]);
      if (c >= 128) break;
      ++it.position;
      return loop_item(vm, code_at(vm), Value::intern_string(static_cast<StringId>(c)), countdown);
    }
    default: break;
  }
  return for_iter_slow(vm, offset, countdown);
}

// The iterators other than a list's, and the end of every loop.
hot::LoopStep hot::for_iter_slow(Vm& vm, int16_t offset, int) {
  const Value& top = vm.peek();
  if (!top.is(ValueKind::Ref)) {
    return loop_step(vm.stop(err(RunError::internal("ForIter: expected iterator ref on stack"))));
  }
  if (const std::optional<LoopStep> plain = for_iter_plain(vm, top.as_ref())) return *plain;
  HeapPtr guard = vm.heap().read_ptr(top.as_ref());
  auto next = iter_advance(vm, top.as_ref());
  guard.close();
  if (next.ok() && *next) {
    vm.push(**next);
    return 0;
  }
  vm.heap().release(vm.pop());
  if (!next.ok()) return loop_step(vm.raise(next.take_error()));
  vm.jump(offset);
  return 0;
}

namespace {

std::optional<size_t> size_hint(Vm& vm, const Value& v) {
  if (!v.is(ValueKind::Ref)) return std::nullopt;
  const HeapObject& o = vm.heap().get(v.as_ref());
  if (const auto* l = o.get<List>()) return l->items.size();
  if (const auto* t = o.get<Tuple>()) return t->items.size();
  if (const auto* d = o.get<Dict>()) return d->len();
  return std::nullopt;
}

RunError unpack_non_iterable_error(Vm& vm, const Value& v) {
  if (instance_has_iter(vm, v)) return not_iterable_error(vm.type_name_of(v));
  return exc_error(ExcType::TypeError, "cannot unpack non-iterable " + vm.type_name_of(v) + " object");
}

RunError unpack_count_error(size_t expected, size_t got) {
  const char* what = got < expected ? "not enough values to unpack" : "too many values to unpack";
  return exc_error(ExcType::ValueError,
                   std::string(what) + " (expected " + std::to_string(expected) + ", got " + std::to_string(got) + ")");
}

Step op_unpack_sequence(Vm& vm) {
  const uint8_t n = vm.read_u8();
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  if (!has_iter_protocol(vm, v)) return vm.raise(unpack_non_iterable_error(vm, v));
  const std::optional<size_t> hint = size_hint(vm, v);
  auto items = collect_at_most(vm, v, size_t{n} + 1);
  if (!items.ok()) return vm.raise(items.take_error());
  ValueVec& got = *items;
  if (got.size() != n) {
    const size_t count = got.size();
    release_all(vm, got);
    if (count < n) return vm.raise(unpack_count_error(n, count));
    if (hint) return vm.raise(unpack_count_error(n, *hint));
    return vm.raise(exc_error(ExcType::ValueError, "too many values to unpack (expected " + std::to_string(n) + ")"));
  }
  if (auto room = vm.reserve_stack(n); !room.ok()) {
    release_all(vm, got);
    return vm.raise(room.take_error());
  }
  for (size_t i = got.size(); i > 0; --i) vm.push(got[i - 1]);
  return Step::Continue;
}

Step op_unpack_ex(Vm& vm) {
  const uint8_t before = vm.read_u8();
  const uint8_t after = vm.read_u8();
  const Value v = vm.pop();
  OwnedValue owned(vm.heap(), v);
  if (!has_iter_protocol(vm, v)) return vm.raise(unpack_non_iterable_error(vm, v));
  auto items = collect_iterable(vm, owned.take());
  if (!items.ok()) return vm.raise(items.take_error());
  ValueVec& got = *items;
  const size_t need = size_t{before} + after;
  if (got.size() < need) {
    const size_t count = got.size();
    release_all(vm, got);
    return vm.raise(exc_error(ExcType::ValueError, "not enough values to unpack (expected at least " +
                                                       std::to_string(need) + ", got " + std::to_string(count) + ")"));
  }
  const size_t n = got.size();
  auto middle = ValueVec::copy_of(vm.heap().account(), got.data() + before, n - after - before);
  auto room = middle.ok() ? vm.reserve_stack(need + 1) : Result<void, RunError>(err(middle.error().into_run_error()));
  if (!room.ok()) {
    release_all(vm, got);
    return vm.raise(room.take_error());
  }
  auto list = new_list(vm, std::move(*middle));
  if (!list.ok()) {
    for (size_t i = 0; i < before; ++i) vm.heap().release(got[i]);
    for (size_t i = n - after; i < n; ++i) vm.heap().release(got[i]);
    return vm.raise(list.take_error());
  }
  for (size_t i = n; i > n - after; --i) vm.push(got[i - 1]);
  vm.push(*list);
  for (size_t i = before; i > 0; --i) vm.push(got[i - 1]);
  return Step::Continue;
}

}  // namespace

void add_flow_handlers(HandlerTable& t) {
  auto set = [&](Opcode op, Handler h) { t[static_cast<size_t>(op)] = h; };
  set(Opcode::Jump, hot::jump);
  set(Opcode::JumpIfTrue, op_jump_if_true);
  set(Opcode::JumpIfFalse, op_jump_if_false);
  set(Opcode::JumpIfTrueOrPop, op_jump_if_true_or_pop);
  set(Opcode::JumpIfFalseOrPop, op_jump_if_false_or_pop);
  set(Opcode::GetIter, hot::get_iter);
  set(Opcode::ForIter, hot::for_iter_step);
  set(Opcode::UnpackSequence, op_unpack_sequence);
  set(Opcode::UnpackEx, op_unpack_ex);
}

}  // namespace jeq::interp
