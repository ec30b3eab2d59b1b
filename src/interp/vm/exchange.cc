#include "interp/vm/exchange.h"

#include <set>
#include <string>

#include "base/fatal.h"
#include "interp/heap/dict.h"
#include "interp/vm/handlers.h"
#include "interp/value/text_forms.h"
#include "interp/vm/text.h"

namespace jeq::interp {
namespace {

struct ToTesk {
  Vm& vm;
  std::set<HeapId> visited;
  // What the tree may take: the room the run's bound leaves.
  uint64_t room = 0;
  uint64_t used = 0;
  bool over = false;

  TeskObject repr_fallback(const Value& v) {
    auto r = value_repr(vm, v);
    if (r.ok()) return TeskObject::repr(std::move(*r));
    const RunError& e = r.error();
    std::string what;
    if (e.kind() == RunErrorKind::Internal) {
      what = e.internal_text();
    } else {
      what = std::string(exc_type_name(e.raise().exc.exc_type)) + "(";
      if (e.raise().exc.arg) write_str_repr(*e.raise().exc.arg, what);
      what += ")";
    }
    return TeskObject::repr("<" + vm.type_name_of(v) + " object, error on repr(): " + what + ">");
  }

  std::vector<TeskObject> items(const ValueVec& values) {
    std::vector<TeskObject> out;
    out.reserve(values.size());
    for (const Value& v : values) out.push_back(convert(v));
    return out;
  }

  std::vector<TeskObject> set_items(const SetStorage& s) {
    std::vector<TeskObject> out;
    for (const SetEntry& e : s.entries) out.push_back(convert(e.value));
    return out;
  }

  TeskObject convert(const Value& v) {
    // Past the room the rest is not built: the whole tree is refused.
    if (over) return TeskObject::none();
    if (vm.depth() >= vm.heap().tracker().effective_recursion_limit()) {
      return TeskObject::repr("<deeply nested>");
    }
    vm.set_depth(vm.depth() + 1);
    TeskObject t = convert_inner(v);
    vm.set_depth(vm.depth() - 1);
    if (__builtin_add_overflow(used, t.estimated_size(), &used) || used > room) over = true;
    return t;
  }

  TeskObject convert_inner(const Value& v) {
    switch (v.kind()) {
      case ValueKind::Undefined: fatal("Undefined found while converting to TeskObject");
      case ValueKind::Ellipsis: return TeskObject::ellipsis();
      case ValueKind::NotImplemented: return TeskObject::not_implemented();
      case ValueKind::None: return TeskObject::none();
      case ValueKind::Bool: return TeskObject::boolean(v.as_bool());
      case ValueKind::Int: return TeskObject::integer(v.as_int());
      case ValueKind::Float: return TeskObject::floating(v.as_float());
      case ValueKind::InternString: return TeskObject::string(std::string(vm.name_text(v.as_string_id())));
      case ValueKind::InternBytes: return TeskObject::bytes(vm.interns().bytes(v.as_bytes_id()).bytes);
      case ValueKind::InternLongInt: return TeskObject::big_int(vm.interns().long_int(v.as_long_int_id()).value);
      case ValueKind::Builtin: {
        const BuiltinKind k = v.as_builtin();
        if (k.variant == BuiltinVariant::Function) return TeskObject::builtin_function(k.function);
        if (k.variant == BuiltinVariant::ExcType) return TeskObject::type(TeskType::exception(k.exc));
        if (k.type.code == TypeCode::Instance) break;
        return TeskObject::type(TeskType::from_internal(k.type));
      }
      case ValueKind::Ref: return convert_ref(v);
      default: break;
    }
    return repr_fallback(v);
  }

  TeskObject convert_ref(const Value& v) {
    const HeapId id = v.as_ref();
    Heap& heap = vm.heap();
    const HeapObject& o = heap.get(id);
    if (visited.count(id)) {
      const char* placeholder = "...";
      if (o.kind() == HeapKind::List || o.kind() == HeapKind::Deque) placeholder = "[...]";
      if (o.kind() == HeapKind::Tuple || o.kind() == HeapKind::NamedTuple) placeholder = "(...)";
      if (o.kind() == HeapKind::Dict) placeholder = "{...}";
      return TeskObject::cycle(TeskCycle{id, placeholder});
    }
    visited.insert(id);
    HeapPtr guard = heap.read_ptr(id);
    TeskObject t = convert_kind(v, o);
    guard.close();
    visited.erase(id);
    return t;
  }

  TeskObject convert_kind(const Value& v, const HeapObject& o) {
    switch (o.kind()) {
      case HeapKind::Str: return TeskObject::string(o.get<HeapStr>()->text);
      case HeapKind::Bytes: return TeskObject::bytes(o.get<HeapBytes>()->bytes);
      case HeapKind::List: return TeskObject::list(items(o.get<List>()->items));
      case HeapKind::Tuple: return TeskObject::tuple(items(o.get<Tuple>()->items));
      case HeapKind::Dict: {
        std::vector<TeskPair> pairs;
        for (const DictEntry& e : o.get<Dict>()->entries) {
          TeskObject k = convert(e.key);
          TeskObject val = convert(e.value);
          pairs.push_back(TeskPair{std::move(k), std::move(val)});
        }
        return TeskObject::dict(std::move(pairs));
      }
      case HeapKind::Set: return TeskObject::set(set_items(o.get<Set>()->storage));
      case HeapKind::FrozenSet: return TeskObject::frozen_set(set_items(o.get<FrozenSet>()->storage));
      case HeapKind::Cell: return convert(o.get<Cell>()->value);
      case HeapKind::Exception: {
        const SimpleException& e = o.get<ExceptionObject>()->exc;
        return TeskObject::exception(TeskExceptionValue{e.exc_type, e.arg});
      }
      case HeapKind::LongInt: return TeskObject::big_int(o.get<LongInt>()->value);
      case HeapKind::ListIterator: return TeskObject::repr("<list_iterator object>");
      case HeapKind::TupleIterator: return TeskObject::repr("<tuple_iterator object>");
      case HeapKind::BytesIterator: return TeskObject::repr("<bytes_iterator object>");
      case HeapKind::RangeIterator: return TeskObject::repr("<range_iterator object>");
      case HeapKind::DictKeyIterator: return TeskObject::repr("<dict_keyiterator object>");
      case HeapKind::DictItemIterator: return TeskObject::repr("<dict_itemiterator object>");
      case HeapKind::DictValueIterator: return TeskObject::repr("<dict_valueiterator object>");
      case HeapKind::SetIterator: return TeskObject::repr("<set_iterator object>");
      case HeapKind::CallableIterator: return TeskObject::repr("<callable_iterator object>");
      case HeapKind::StrIterator: case HeapKind::ItertoolsIterator:
        return TeskObject::repr("<" + vm.type_name_of(v) + " object>");
      case HeapKind::ExternalFunction:
        return TeskObject::function(TeskFunction{*o.get<ExternalFunction>()->name, std::nullopt});
      default: return repr_fallback(v);
    }
  }
};

struct IntoValue {
  Vm& vm;

  // A refusal of the memory limit while building, as a resource failure.
  static Result<Value, IntoValueError> lift(Result<Value, RunError> r) {
    if (!r.ok()) return err(IntoValueError{"", r.take_error()});
    return *r;
  }
  static Result<Value, IntoValueError> lift(Result<Value, MemoryExceeded> r) {
    if (!r.ok()) return err(IntoValueError{"", r.error().into_run_error()});
    return *r;
  }

  Result<ValueVec, IntoValueError> convert_all(std::vector<TeskObject>& objects) {
    ValueVec out;
    if (auto room = out.reserve(vm.heap().account(), objects.size()); !room.ok()) {
      return err(IntoValueError{"", room.error().into_run_error()});
    }
    for (TeskObject& t : objects) {
      auto v = convert(std::move(t));
      if (!v.ok()) {
        release_all(vm, out);
        return err(v.take_error());
      }
      push_reserved(out, *v);
    }
    return out;
  }

  Result<Value, IntoValueError> convert(TeskObject t) {
    Heap& heap = vm.heap();
    switch (t.kind()) {
      case TeskKind::Ellipsis: return Value::ellipsis();
      case TeskKind::NotImplemented: return Value::not_implemented();
      case TeskKind::None: return Value::none();
      case TeskKind::Bool: return Value::boolean(t.as_bool());
      case TeskKind::Int: return Value::integer(t.as_int());
      case TeskKind::Float: return Value::floating(t.as_float());
      case TeskKind::BigInt: {
        const TeskBigInt& b = t.as_big_int();
        auto big = BigInt::from_magnitude(b.sign, b.magnitude);
        if (!big.ok()) return err(IntoValueError{"int", std::nullopt});
        if (auto small = big->to_i64()) return Value::integer(*small);
        return lift(heap.new_object(LongInt{std::move(*big)}));
      }
      case TeskKind::String: return lift(new_str(vm, t.text()));
      case TeskKind::Bytes: return lift(heap.new_object(HeapBytes{t.text(), 0}));
      case TeskKind::List: case TeskKind::Tuple: {
        const bool is_list = t.kind() == TeskKind::List;
        auto values = convert_all(t.items());
        if (!values.ok()) return err(values.take_error());
        return lift(is_list ? new_list(vm, std::move(*values)) : new_tuple(vm, std::move(*values)));
      }
      case TeskKind::Dict: {
        RunVec<ValuePair> pairs;
        auto fail = [&](IntoValueError e) -> Result<Value, IntoValueError> {
          for (const auto& [k, v] : pairs) {
            heap.release(k);
            heap.release(v);
          }
          return err(std::move(e));
        };
        for (const TeskPair& p : t.pairs()) {
          auto k = convert(p.key.clone());
          if (!k.ok()) return fail(k.take_error());
          auto v = convert(p.value.clone());
          if (!v.ok()) {
            heap.release(*k);
            return fail(v.take_error());
          }
          if (auto grown = pairs.push_back(heap.account(), ValuePair{*k, *v}); !grown.ok()) {
            heap.release(*k);
            heap.release(*v);
            return fail(IntoValueError{"", grown.error().into_run_error()});
          }
        }
        auto d = dict_from_pairs(std::move(pairs), vm);
        if (!d.ok()) {
          RunError e = d.take_error();
          if (e.kind() == RunErrorKind::UncatchableExc) return err(IntoValueError{"", std::move(e)});
          return err(IntoValueError{"unhashable dict keys", std::nullopt});
        }
        return lift(heap.new_object(std::move(*d)));
      }
      case TeskKind::Set: case TeskKind::FrozenSet: {
        const bool frozen = t.kind() == TeskKind::FrozenSet;
        auto values = convert_all(t.items());
        if (!values.ok()) return err(values.take_error());
        SetStorage s;
        for (size_t i = 0; i < values->size(); ++i) {
          auto r = set_add(s, (*values)[i], vm);
          if (!r.ok()) {
            for (size_t j = i + 1; j < values->size(); ++j) heap.release((*values)[j]);
            for (const SetEntry& e : s.entries) heap.release(e.value);
            RunError e = r.take_error();
            if (e.kind() == RunErrorKind::UncatchableExc) return err(IntoValueError{"", std::move(e)});
            return err(IntoValueError{frozen ? "unhashable frozenset element" : "unhashable set element", std::nullopt});
          }
        }
        if (frozen) return lift(heap.new_object(FrozenSet{std::move(s), 0}));
        return lift(heap.new_object(Set{std::move(s)}));
      }
      case TeskKind::Exception: {
        const TeskExceptionValue& e = t.as_exception();
        return lift(heap.new_object(ExceptionObject{SimpleException{e.exc_type, e.message, {}}}));
      }
      case TeskKind::Type: {
        const TeskType& ty = t.as_type();
        if (ty.code() == 27) return Value::builtin(BuiltinKind::of_exception(ty.exc()));
        if (ty.code() == 26) return err(IntoValueError{"not built yet: classes across the boundary", std::nullopt});
        return Value::builtin(BuiltinKind::of_type(ty.to_internal()));
      }
      case TeskKind::BuiltinFunction: return Value::builtin(BuiltinKind::of_function(t.as_builtin_function()));
      case TeskKind::Function: return lift(heap.external_function_ref(t.as_function().name));
      case TeskKind::Repr: return err(IntoValueError{"'Repr' is not a valid input value", std::nullopt});
      case TeskKind::Cycle: return err(IntoValueError{"'Cycle' is not a valid input value", std::nullopt});
      default: break;
    }
    return err(IntoValueError{"not built yet: " + std::string(t.type_name()) + " across the boundary", std::nullopt});
  }
};

}  // namespace

Result<TeskObject, RunError> value_to_tesk(Vm& vm, const Value& v) {
  const MemoryAccount& account = vm.heap().account();
  ToTesk c{vm, {}, account.bound() > account.live() ? account.bound() - account.live() : 0};
  TeskObject t = c.convert(v);
  if (!c.over) return t;
  uint64_t total = 0;
  if (__builtin_add_overflow(account.live(), c.used, &total)) total = UINT64_MAX;
  return err(MemoryExceeded{total, account.bound()}.into_run_error());
}

Result<Value, IntoValueError> tesk_into_value(Vm& vm, TeskObject object) {
  IntoValue c{vm};
  return c.convert(std::move(object));
}

}  // namespace jeq::interp
