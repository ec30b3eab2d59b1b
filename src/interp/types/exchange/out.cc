// Heap values leaving the run as exchange trees. The walk keeps its own
// stack of open containers instead of recursing: the recursion limit can be
// raised far beyond what the native stack holds. Shared structure is
// expanded once per path, so the tree's size is bounded as one result: each
// node is charged its estimated size when it is reached, and the clock runs.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/instance_attrs.h"
#include "interp/heap/names.h"
#include "interp/types/exchange/exchange.h"
#include "interp/vm/kind_table.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

// A container whose node is being filled: the heap object it reads (one
// reference held while user code may run), the node, and the next child.
struct OpenNode {
  HeapId id = 0;
  HeapKind source = HeapKind::List;
  TeskObject node;  // a cell leaves no node: its content lands here
  size_t next = 0;
};

// The entry `i` of a dict, or null past its end.
const DictEntry* nth_entry(const Dict& d, size_t i) { return i < d.entries.size() ? &d.entries[i] : nullptr; }

class ToTesk {
 public:
  ToTesk(Vm& vm, uint64_t bound) : vm_(vm), heap_(vm.heap()), bound_(bound), base_depth_(vm.depth()) {}
  ToTesk(const ToTesk&) = delete;
  ToTesk& operator=(const ToTesk&) = delete;
  ~ToTesk() {
    for (OpenNode& o : stack_) heap_.dec_ref(o.id);
  }

  Result<TeskObject, RunError> run(const Value& root) {
    auto first = visit(root);
    JEQ_TRY(first);
    if (*first) return std::move(**first);
    for (;;) {
      OpenNode& top = stack_.back();
      if (top.source == HeapKind::Dict) {
        auto r = plain_pairs(top);
        JEQ_TRY(r);
      }
      std::optional<Value> child = next_child(top);
      if (!child) {
        TeskObject done = close();
        if (stack_.empty()) return done;
        deliver(std::move(done));
        continue;
      }
      if (std::optional<TeskObject> plain = plain_leaf(*child)) {
        auto c = charge(*plain);
        JEQ_TRY(c);
        deliver(std::move(*plain));
        continue;
      }
      OwnedValue owned(heap_, clone_ref(*child, heap_));
      auto r = visit(owned.get());
      JEQ_TRY(r);
      if (*r) deliver(std::move(**r));
    }
  }

 private:
  // Counts a node against the bound and the clock.
  Result<void, RunError> charge(const TeskObject& node) {
    used_ = saturating_add(used_, node.estimated_size());
    if (used_ > bound_) return err(MemoryExceeded{used_, bound_}.into_run_error());
    auto t = heap_.tracker().check_time_every_64(nodes_++);
    if (!t.ok()) return err(t.error().into_run_error());
    return {};
  }

  // A finished node for a leaf, or none when `v` opened a container.
  Result<std::optional<TeskObject>, RunError> visit(const Value& v) {
    if (base_depth_ + stack_.size() >= heap_.tracker().effective_recursion_limit()) {
      return leaf(TeskObject::repr("<deeply nested>"));
    }
    if (!v.is(ValueKind::Ref)) return leaf_immediate(v);
    const HeapId id = v.as_ref();
    const HeapObject& o = heap_.get(id);
    if (visited_.count(id)) {
      std::string_view placeholder = kind_table(o.kind()).cycle_marker;
      if (o.kind() == HeapKind::List) placeholder = "[...]";
      if (o.kind() == HeapKind::Tuple || o.kind() == HeapKind::NamedTuple) placeholder = "(...)";
      if (o.kind() == HeapKind::Dict) placeholder = "{...}";
      return leaf(TeskObject::cycle(TeskCycle{id, std::string(placeholder)}));
    }
    std::optional<TeskObject> shell = container_shell(id, o);
    if (!shell) return leaf_heap(v, o);
    if (o.kind() != HeapKind::Cell) {
      auto c = charge(*shell);
      JEQ_TRY(c);
    }
    reserve_children(*shell, o);
    heap_.inc_ref(id);
    visited_.insert(id);
    stack_.push_back(OpenNode{id, o.kind(), std::move(*shell), 0});
    return std::optional<TeskObject>();
  }

  // The node of a number or a str, which converting runs no user code for and
  // takes no reference to; none for every other value, and for a leaf past
  // the recursion limit, which leaves as a marker.
  std::optional<TeskObject> plain_leaf(const Value& v) {
    if (base_depth_ + stack_.size() >= heap_.tracker().effective_recursion_limit()) return std::nullopt;
    switch (v.kind()) {
      case ValueKind::None: return TeskObject::none();
      case ValueKind::Bool: return TeskObject::boolean(v.as_bool());
      case ValueKind::Int: return TeskObject::integer(v.as_int());
      case ValueKind::Float: return TeskObject::floating(v.as_float());
      case ValueKind::Ref: {
        const HeapStr* s = heap_.get(v.as_ref()).get<HeapStr>();
        if (s == nullptr) return std::nullopt;
        return TeskObject::string(s->text);
      }
      default: return std::nullopt;
    }
  }

  // Whether `v` is a value plain_leaf makes a node of: the values
  // plain_node takes.
  bool is_plain(const Value& v) const {
    switch (v.kind()) {
      case ValueKind::None:
      case ValueKind::Bool:
      case ValueKind::Int:
      case ValueKind::Float: return true;
      case ValueKind::Ref: return heap_.get(v.as_ref()).get<HeapStr>() != nullptr;
      default: return false;
    }
  }

  // A plain value's node (plain_leaf's), made where the pair holding it is
  // placed rather than moved there.
  struct PlainNode {
    const ToTesk& walk;
    const Value& v;
    operator TeskObject() const { return walk.plain_node(v); }  // NOLINT(google-explicit-constructor)
  };

  TeskObject plain_node(const Value& v) const {
    switch (v.kind()) {
      case ValueKind::None: return TeskObject::none();
      case ValueKind::Bool: return TeskObject::boolean(v.as_bool());
      case ValueKind::Int: return TeskObject::integer(v.as_int());
      case ValueKind::Float: return TeskObject::floating(v.as_float());
      default: return TeskObject::string(heap_.get(v.as_ref()).get<HeapStr>()->text);
    }
  }

  // The entries of an open dict whose key and value are both plain leaves,
  // from the next one on, each made into its pair in one step: the common
  // dict of strs and numbers leaves without every pair being opened by its
  // key and completed by its value. Each part is charged as the general
  // walk charges it, key first; the first entry that needs the general walk
  // (or the end) stops here. No user code runs, so the entries stay put.
  Result<void, RunError> plain_pairs(OpenNode& top) {
    if (top.next % 2 != 0) return {};
    if (base_depth_ + stack_.size() >= heap_.tracker().effective_recursion_limit()) return {};
    const Dict& d = *heap_.get(top.id).get<Dict>();
    std::vector<TeskPair>& pairs = top.node.pairs();
    for (const DictEntry* e = nth_entry(d, top.next / 2); e != nullptr; e = nth_entry(d, top.next / 2)) {
      if (!is_plain(e->key) || !is_plain(e->value)) return {};
      TeskPair& pair = pairs.emplace_back(PlainNode{*this, e->key}, PlainNode{*this, e->value});
      auto c = charge(pair.key);
      if (c.ok()) c = charge(pair.value);
      // A refused charge ends the walk: the node is dropped with it.
      JEQ_TRY(c);
      top.next += 2;
    }
    return {};
  }

  Result<std::optional<TeskObject>, RunError> leaf(TeskObject t) {
    auto c = charge(t);
    JEQ_TRY(c);
    return std::optional<TeskObject>(std::move(t));
  }

  Result<std::optional<TeskObject>, RunError> leaf_immediate(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Undefined: fatal("Undefined found while converting to TeskObject");
      case ValueKind::Ellipsis: return leaf(TeskObject::ellipsis());
      case ValueKind::NotImplemented: return leaf(TeskObject::not_implemented());
      case ValueKind::None: return leaf(TeskObject::none());
      case ValueKind::Bool: return leaf(TeskObject::boolean(v.as_bool()));
      case ValueKind::Int: return leaf(TeskObject::integer(v.as_int()));
      case ValueKind::Float: return leaf(TeskObject::floating(v.as_float()));
      case ValueKind::InternString: return leaf(TeskObject::string(std::string(vm_.name_text(v.as_string_id()))));
      case ValueKind::InternBytes: return leaf(TeskObject::bytes(vm_.interns().bytes(v.as_bytes_id()).bytes));
      case ValueKind::InternLongInt: return leaf(TeskObject::big_int(vm_.interns().long_int(v.as_long_int_id()).value));
      case ValueKind::Builtin: {
        const BuiltinKind k = v.as_builtin();
        if (k.variant == BuiltinVariant::Function) return leaf(TeskObject::builtin_function(k.function));
        if (k.variant == BuiltinVariant::ExcType) return leaf(TeskObject::type(TeskType::exception(k.exc)));
        if (k.type.code == TypeCode::Instance) {
          return leaf(TeskObject::type(TeskType::class_type(sandbox_class(k.type.class_id))));
        }
        return leaf(TeskObject::type(TeskType::from_internal(k.type)));
      }
      default: return repr_fallback(v);
    }
  }

  TeskClassType sandbox_class(HeapId cls) {
    TeskClassType t;
    t.name = class_name(heap_, vm_.interns(), cls);
    t.id = heap_.boundary_uuid(cls);
    t.origin = ClassOrigin::Sandbox;
    t.is_dataclass = is_dataclass(heap_, vm_.interns(), cls).has_value();
    return t;
  }

  TeskClassType host_class(HeapId cls) {
    const HostClassType& h = heap_.host_class_type(cls);
    TeskClassType t;
    t.name = h.name;
    t.id = h.uuid;
    t.origin = ClassOrigin::Host;
    t.is_dataclass = h.is_dataclass;
    return t;
  }

  // The node of a container kind with its children still to come; none for
  // every other kind.
  std::optional<TeskObject> container_shell(HeapId id, const HeapObject& o) {
    switch (o.kind()) {
      case HeapKind::List: return TeskObject::list({});
      case HeapKind::Tuple: return TeskObject::tuple({});
      case HeapKind::Set: return TeskObject::set({});
      case HeapKind::FrozenSet: return TeskObject::frozen_set({});
      case HeapKind::Dict: return TeskObject::dict({});
      case HeapKind::Cell: return TeskObject::none();
      case HeapKind::NamedTuple: {
        const NamedTuple& t = *o.get<NamedTuple>();
        TeskNamedTuple n;
        n.type_name = t.type_name;
        const size_t count = named_tuple_field_count(t);
        n.field_names.reserve(count);
        for (size_t i = 0; i < count; ++i) n.field_names.emplace_back(named_tuple_field(t, vm_.interns(), i));
        return TeskObject::named_tuple(std::move(n));
      }
      case HeapKind::Instance: {
        TeskClassInstance c;
        c.type = sandbox_class(o.get<Instance>()->class_id);
        c.instance_id = heap_.boundary_uuid(id);
        return TeskObject::class_instance(std::move(c));
      }
      case HeapKind::HostClass: {
        const HostClass& h = *o.get<HostClass>();
        TeskClassInstance c;
        c.instance_id = h.uuid;
        c.type = host_class(h.class_type);
        return TeskObject::class_instance(std::move(c));
      }
      case HeapKind::HostClassType: return TeskObject::type(TeskType::class_type(host_class(id)));
      default:
        if (kind_table(o.kind()).exchange_len != nullptr) return TeskObject::list({});
        return std::nullopt;
    }
  }

  // Room for the children the container holds now (user code run for an
  // earlier child may still change how many there are).
  static void reserve_children(TeskObject& node, const HeapObject& o) {
    switch (o.kind()) {
      case HeapKind::List: node.items().reserve(o.get<List>()->items.size()); return;
      case HeapKind::Tuple: node.items().reserve(o.get<Tuple>()->items.size()); return;
      case HeapKind::Set: node.items().reserve(o.get<Set>()->storage.len()); return;
      case HeapKind::FrozenSet: node.items().reserve(o.get<FrozenSet>()->storage.len()); return;
      case HeapKind::Dict: node.pairs().reserve(o.get<Dict>()->len()); return;
      default:
        if (const auto len = kind_table(o.kind()).exchange_len) node.items().reserve(len(o));
        return;
    }
  }

  // The next child of an open container, borrowed until the next heap
  // change, read afresh: user code run for an earlier child may have changed
  // the container.
  std::optional<Value> next_child(OpenNode& top) {
    const HeapObject& o = heap_.get(top.id);
    const size_t i = top.next;
    const Value* v = nullptr;
    const Dict* d = nullptr;
    Value key_store;
    switch (top.source) {
      case HeapKind::List: {
        const auto& items = o.get<List>()->items;
        if (i < items.size()) v = &items[i];
        break;
      }
      case HeapKind::Tuple: {
        const auto& items = o.get<Tuple>()->items;
        if (i < items.size()) v = &items[i];
        break;
      }
      case HeapKind::NamedTuple: {
        const auto& items = o.get<NamedTuple>()->items;
        if (i < items.size()) v = &items[i];
        break;
      }
      case HeapKind::Set:
      case HeapKind::FrozenSet: {
        const SetStorage& s = top.source == HeapKind::Set ? o.get<Set>()->storage : o.get<FrozenSet>()->storage;
        if (i < s.entries().size()) v = &s.entries()[i].value;
        break;
      }
      case HeapKind::Cell:
        if (i == 0) v = &o.get<Cell>()->value;
        break;
      case HeapKind::Dict: d = o.get<Dict>(); break;
      case HeapKind::Instance:
        // Attributes count twice like entries: the key, then the value.
        if (const auto e = instance_entry(heap_, *o.get<Instance>(), i / 2, key_store)) {
          v = i % 2 == 0 ? e->first : e->second;
        }
        break;
      case HeapKind::HostClass: d = &o.get<HostClass>()->attrs; break;
      case HeapKind::HostClassType: d = &o.get<HostClassType>()->namespace_dict; break;
      default: {
        const auto item = kind_table(top.source).exchange_item;
        if (item == nullptr) fatal("exchange: an open container of an unexpected kind");
        v = item(o, i);
        break;
      }
    }
    if (d != nullptr) {
      // Entries count twice: the key, then the value.
      if (const DictEntry* e = nth_entry(*d, i / 2)) v = i % 2 == 0 ? &e->key : &e->value;
    }
    if (v == nullptr) return std::nullopt;
    ++top.next;
    return *v;
  }

  // Pops the finished container; its node (a cell's content) is the result.
  TeskObject close() {
    OpenNode& top = stack_.back();
    TeskObject node = std::move(top.node);
    visited_.erase(top.id);
    const HeapId id = top.id;
    stack_.pop_back();
    heap_.dec_ref(id);
    return node;
  }

  void deliver(TeskObject&& child) {
    OpenNode& top = stack_.back();
    std::vector<TeskPair>* pairs = nullptr;
    switch (top.source) {
      case HeapKind::List:
      case HeapKind::Tuple:
      case HeapKind::Set:
      case HeapKind::FrozenSet: top.node.items().push_back(std::move(child)); return;
      case HeapKind::NamedTuple: top.node.as_named_tuple().values.push_back(std::move(child)); return;
      case HeapKind::Cell: top.node = std::move(child); return;
      case HeapKind::Dict: pairs = &top.node.pairs(); break;
      case HeapKind::Instance:
      case HeapKind::HostClass: pairs = &top.node.as_class_instance().attrs; break;
      case HeapKind::HostClassType: pairs = &top.node.as_type().class_type().attrs; break;
      default:
        if (kind_table(top.source).exchange_len == nullptr) fatal("exchange: an open container of an unexpected kind");
        top.node.items().push_back(std::move(child));
        return;
    }
    // A key opens its pair in place and its value, the child after it,
    // completes the pair: the counter has passed the key when it is odd.
    if (top.next % 2 == 1) {
      pairs->emplace_back(std::move(child), TeskObject());
    } else {
      pairs->back().value = std::move(child);
    }
  }

  Result<std::optional<TeskObject>, RunError> leaf_heap(const Value& v, const HeapObject& o) {
    switch (o.kind()) {
      case HeapKind::Str: return leaf(TeskObject::string(o.get<HeapStr>()->text));
      case HeapKind::Bytes: return leaf(TeskObject::bytes(o.get<HeapBytes>()->bytes));
      case HeapKind::LongInt: return leaf(TeskObject::big_int(o.get<LongInt>()->value));
      case HeapKind::Exception: {
        const SimpleException& e = o.get<ExceptionObject>()->exc;
        return leaf(TeskObject::exception(TeskExceptionValue{e.exc_type, e.arg}));
      }
      case HeapKind::ListIterator: return leaf(TeskObject::repr("<list_iterator object>"));
      case HeapKind::TupleIterator: return leaf(TeskObject::repr("<tuple_iterator object>"));
      case HeapKind::BytesIterator: return leaf(TeskObject::repr("<bytes_iterator object>"));
      case HeapKind::RangeIterator: return leaf(TeskObject::repr("<range_iterator object>"));
      case HeapKind::DictKeyIterator: return leaf(TeskObject::repr("<dict_keyiterator object>"));
      case HeapKind::DictItemIterator: return leaf(TeskObject::repr("<dict_itemiterator object>"));
      case HeapKind::DictValueIterator: return leaf(TeskObject::repr("<dict_valueiterator object>"));
      case HeapKind::SetIterator: return leaf(TeskObject::repr("<set_iterator object>"));
      case HeapKind::CallableIterator: return leaf(TeskObject::repr("<callable_iterator object>"));
      case HeapKind::StrIterator:
      case HeapKind::ItertoolsIterator: return leaf(TeskObject::repr("<" + vm_.type_name_of(v) + " object>"));
      case HeapKind::Module:
        return leaf(TeskObject::repr("<module '" + std::string(vm_.name_text(o.get<Module>()->name)) + "'>"));
      case HeapKind::Coroutine: {
        const FunctionId f = o.get<Coroutine>()->function;
        if (f >= vm_.program.functions.size()) fatal("Function not found");
        return leaf(TeskObject::repr("<coroutine object " +
                                     std::string(vm_.name_text(vm_.program.functions[f].name.name)) + ">"));
      }
      case HeapKind::GatherFuture:
        return leaf(TeskObject::repr("<gather(" + std::to_string(o.get<GatherFuture>()->awaitables.size()) + ")>"));
      case HeapKind::ExternalFunction:
        return leaf(TeskObject::function(TeskFunction{*o.get<ExternalFunction>()->name, std::nullopt}));
      case HeapKind::Path: return leaf(TeskObject::path(o.get<Path>()->text));
      case HeapKind::OpenFile: {
        const OpenFile& f = *o.get<OpenFile>();
        if (f.mode_kind > 5) fatal("an open file's mode kind is one of six");
        const FileMode mode{static_cast<FileAccess>(f.mode_kind), f.binary};
        const auto position = static_cast<uint64_t>(std::max<int64_t>(f.position, 0));
        return leaf(TeskObject::file_handle(TeskFileHandle{f.path, mode, position}));
      }
      default:
        // A kind with a folder of its own brings its exchange form in its row.
        if (const auto to_host = kind_table(o.kind()).exchange_out) {
          if (std::optional<TeskObject> t = to_host(heap_, o)) return leaf(std::move(*t));
        }
        return repr_fallback(v);
    }
  }

  // The repr, run at the depth the value sits at. A failure of the repr is
  // shown in the text; one that ends the run ends the conversion.
  Result<std::optional<TeskObject>, RunError> repr_fallback(const Value& v) {
    const uint64_t depth = vm_.depth();
    vm_.set_depth(base_depth_ + stack_.size() + 1);
    auto r = value_repr(vm_, v);
    vm_.set_depth(depth);
    if (r.ok()) return leaf(TeskObject::repr(std::move(*r)));
    const RunError& e = r.error();
    if (e.kind() == RunErrorKind::UncatchableExc) return err(r.take_error());
    std::string what;
    if (e.kind() == RunErrorKind::Internal) {
      what = e.internal_text();
    } else {
      what = std::string(exc_type_name(e.raise().exc.exc_type)) + "(";
      if (e.raise().exc.arg) write_str_repr(*e.raise().exc.arg, what);
      what += ")";
    }
    return leaf(TeskObject::repr("<" + vm_.type_name_of(v) + " object, error on repr(): " + what + ">"));
  }

  Vm& vm_;
  Heap& heap_;
  const uint64_t bound_;
  const uint64_t base_depth_;
  uint64_t used_ = 0;
  uint64_t nodes_ = 0;
  std::vector<OpenNode> stack_;
  std::set<HeapId> visited_;
};

// Runs the clock while `f` runs, unless it runs already.
template <class F>
auto with_run_clock(ResourceTracker& tracker, F f) {
  const bool paused = !tracker.clock_start;
  if (paused) tracker.start_clock();
  auto r = f();
  if (paused) tracker.pause_clock();
  return r;
}

}  // namespace

uint64_t exchange_bound(const Heap& heap) {
  const ResourceTracker& t = heap.tracker();
  return t.memory_limit ? *t.memory_limit : kBuiltinMemoryCeiling;
}

Result<TeskObject, RunError> value_to_tesk(Vm& vm, const Value& v) {
  return with_run_clock(vm.heap().tracker(), [&] {
    ToTesk c(vm, exchange_bound(vm.heap()));
    return c.run(v);
  });
}

namespace types {

void install_exchange() {
  static const HostExchange exchange{value_to_tesk, tesk_into_value};
  install_host_exchange(&exchange);
}

}  // namespace types

}  // namespace jeq::interp
