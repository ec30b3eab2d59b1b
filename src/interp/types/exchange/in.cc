// Exchange trees from the host becoming heap values of the run. The tree is
// consumed child by child over an explicit stack (the host may nest it
// arbitrarily deep); sandbox classes and instances resolve to the very
// objects that left, host classes to one class object per id. Filling dicts
// and sets runs user __hash__ and __eq__, so nothing here holds a pointer
// into the heap across an insertion.
#include <string>
#include <vector>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/dict.h"
#include "interp/heap/set_storage.h"
#include "interp/types/dates/exchange.h"
#include "interp/types/exchange/exchange.h"
#include "interp/value/posix_path.h"
#include "interp/vm/handlers.h"

namespace jeq::interp {
namespace {

// A container of the input whose children are being converted. Children
// are taken out of `node` one by one; pairs count as two children, key
// first. A host instance's own attributes come before its class's.
struct Building {
  TeskObject node;
  ValueVec values;
  size_t next = 0;
  size_t count = 0;
};

// The children of a node that has them: its items, or its pairs flattened.
size_t child_count(TeskObject& t) {
  switch (t.kind()) {
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    case TeskKind::FrozenSet: return t.items().size();
    case TeskKind::NamedTuple: return t.as_named_tuple().values.size();
    case TeskKind::Dict: return 2 * t.pairs().size();
    case TeskKind::Type: return 2 * t.as_type().class_type().attrs.size();
    case TeskKind::ClassInstance: {
      const TeskClassInstance& c = t.as_class_instance();
      return 2 * (c.attrs.size() + c.type.attrs.size());
    }
    default: fatal("exchange: a node without children was opened");
  }
}

TeskObject& pair_part(std::vector<TeskPair>& pairs, size_t i) {
  return i % 2 == 0 ? pairs[i / 2].key : pairs[i / 2].value;
}

TeskObject& child_at(TeskObject& t, size_t i) {
  switch (t.kind()) {
    case TeskKind::List:
    case TeskKind::Tuple:
    case TeskKind::Set:
    case TeskKind::FrozenSet: return t.items()[i];
    case TeskKind::NamedTuple: return t.as_named_tuple().values[i];
    case TeskKind::Dict: return pair_part(t.pairs(), i);
    case TeskKind::Type: return pair_part(t.as_type().class_type().attrs, i);
    default: {
      TeskClassInstance& c = t.as_class_instance();
      const size_t own = 2 * c.attrs.size();
      return i < own ? pair_part(c.attrs, i) : pair_part(c.type.attrs, i - own);
    }
  }
}

class IntoValue {
 public:
  explicit IntoValue(Vm& vm) : vm_(vm), heap_(vm.heap()) {}
  IntoValue(const IntoValue&) = delete;
  IntoValue& operator=(const IntoValue&) = delete;
  ~IntoValue() {
    for (Building& b : stack_) release_all(vm_, b.values);
  }

  Result<Value, IntoValueError> run(TeskObject root) {
    auto first = visit(std::move(root));
    JEQ_TRY(first);
    if (*first) return **first;
    for (;;) {
      Building& top = stack_.back();
      if (top.next == top.count) {
        auto done = close();
        JEQ_TRY(done);
        if (stack_.empty()) return *done;
        auto stored = deliver(*done);
        JEQ_TRY(stored);
        continue;
      }
      if (top.node.kind() == TeskKind::Dict) {
        auto pairs = plain_pairs(top);
        JEQ_TRY(pairs);
        if (top.next == top.count) continue;
      }
      TeskObject& child = child_at(top.node, top.next++);
      if (is_plain(child)) {
        auto plain = plain_value(child);
        if (!plain.ok()) return err(resource(plain.take_error()));
        // Room for every child was reserved when the container opened.
        push_reserved(top.values, *plain);
        continue;
      }
      auto r = visit(std::move(child));
      JEQ_TRY(r);
      if (*r) {
        auto stored = deliver(**r);
        JEQ_TRY(stored);
      }
    }
  }

 private:
  using Visited = Result<std::optional<Value>, IntoValueError>;

  static IntoValueError refused(std::string text) { return IntoValueError::refused(std::move(text)); }
  static IntoValueError resource(RunError e) { return IntoValueError::failed(std::move(e)); }

  static Visited made(Result<Value, RunError> r) {
    if (!r.ok()) return err(resource(r.take_error()));
    return std::optional<Value>(*r);
  }
  static Visited made(Result<Value, MemoryExceeded> r) {
    if (!r.ok()) return err(resource(r.error().into_run_error()));
    return std::optional<Value>(*r);
  }
  static Visited value(Value v) { return std::optional<Value>(v); }

  // Whether `t` is a number, None or a str: the nodes plain_value takes.
  static bool is_plain(const TeskObject& t) {
    switch (t.kind()) {
      case TeskKind::None:
      case TeskKind::Bool:
      case TeskKind::Int:
      case TeskKind::Float:
      case TeskKind::String: return true;
      default: return false;
    }
  }

  // The value of a plain node, whose text moves out of the tree the walk
  // consumes.
  Result<Value, RunError> plain_value(TeskObject& t) {
    switch (t.kind()) {
      case TeskKind::None: return Value::none();
      case TeskKind::Bool: return Value::boolean(t.as_bool());
      case TeskKind::Int: return Value::integer(t.as_int());
      case TeskKind::Float: return Value::floating(t.as_float());
      default: return new_str(vm_, std::move(t.text()));
    }
  }

  // The pairs of an open dict whose key and value are both plain, from the
  // next child on, made in the general walk's order (key, then value) without
  // reading each child through child_at; the first other pair stops it.
  Result<void, IntoValueError> plain_pairs(Building& top) {
    if (top.next % 2 != 0) return {};
    std::vector<TeskPair>& pairs = top.node.pairs();
    for (; top.next < top.count; top.next += 2) {
      TeskPair& p = pairs[top.next / 2];
      if (!is_plain(p.key) || !is_plain(p.value)) return {};
      auto key = plain_value(p.key);
      if (!key.ok()) return err(resource(key.take_error()));
      push_reserved(top.values, *key);
      auto value = plain_value(p.value);
      if (!value.ok()) return err(resource(value.take_error()));
      push_reserved(top.values, *value);
    }
    return {};
  }

  Result<void, IntoValueError> deliver(Value v) {
    auto grown = stack_.back().values.push_back(heap_.account(), v);
    if (grown.ok()) return {};
    heap_.release(v);
    return err(resource(grown.error().into_run_error()));
  }

  Visited open(TeskObject t) {
    Building b;
    b.count = child_count(t);
    b.node = std::move(t);
    if (auto room = b.values.reserve(heap_.account(), b.count); !room.ok()) {
      return err(resource(room.error().into_run_error()));
    }
    stack_.push_back(std::move(b));
    return std::optional<Value>();
  }

  // A leaf's value, or none when `t` opened a container.
  Visited visit(TeskObject t) {
    switch (t.kind()) {
      case TeskKind::Ellipsis: return value(Value::ellipsis());
      case TeskKind::NotImplemented: return value(Value::not_implemented());
      case TeskKind::None: return value(Value::none());
      case TeskKind::Bool: return value(Value::boolean(t.as_bool()));
      case TeskKind::Int: return value(Value::integer(t.as_int()));
      case TeskKind::Float: return value(Value::floating(t.as_float()));
      case TeskKind::BigInt: {
        const TeskBigInt& b = t.as_big_int();
        auto big = BigInt::from_magnitude(b.sign, b.magnitude);
        if (!big.ok()) return err(refused("int"));
        if (auto small = big->to_i64()) return value(Value::integer(*small));
        return made(heap_.new_object(LongInt{std::move(*big)}));
      }
      case TeskKind::String: return made(new_str(vm_, t.text()));
      case TeskKind::Bytes: return made(heap_.new_object(HeapBytes{t.text(), 0}));
      case TeskKind::List:
      case TeskKind::Tuple:
      case TeskKind::Dict:
      case TeskKind::Set:
      case TeskKind::FrozenSet: return open(std::move(t));
      case TeskKind::NamedTuple: {
        const TeskNamedTuple& n = t.as_named_tuple();
        if (n.field_names.size() != n.values.size()) {
          return err(refused("NamedTuple field_names and values must have the same length"));
        }
        return open(std::move(t));
      }
      case TeskKind::Date:
      case TeskKind::DateTime:
      case TeskKind::Time:
      case TeskKind::TimeDelta:
      case TeskKind::TimeZone: {
        auto r = types::date_from_host(heap_, t);
        if (!r.ok()) return err(r.take_error());
        return value(*r);
      }
      case TeskKind::Exception: {
        const TeskExceptionValue& e = t.as_exception();
        return made(heap_.new_object(ExceptionObject{SimpleException{e.exc_type, e.message, {}}}));
      }
      case TeskKind::Type: {
        const TeskType& ty = t.as_type();
        if (ty.code() == kTeskTypeException) return value(Value::builtin(BuiltinKind::of_exception(ty.exc())));
        if (ty.code() != kTeskTypeClass) return value(Value::builtin(BuiltinKind::of_type(ty.to_internal())));
        const TeskClassType& cls = ty.class_type();
        if (auto found = live_boundary<ClassObject>(cls.id)) return value(*found);
        if (cls.origin != ClassOrigin::Host) {
          return err(
              refused("sandbox class '" + cls.name + "' (id " + boundary_id_text(cls.id) + ") no longer exists"));
        }
        return open(std::move(t));
      }
      case TeskKind::ClassInstance: {
        const TeskClassInstance& c = t.as_class_instance();
        if (auto found = live_boundary<Instance>(c.instance_id)) return value(*found);
        if (c.type.origin != ClassOrigin::Host) {
          return err(refused("sandbox instance of '" + c.type.name + "' (id " + boundary_id_text(c.instance_id) +
                             ") no longer exists"));
        }
        return open(std::move(t));
      }
      case TeskKind::BuiltinFunction: return value(Value::builtin(BuiltinKind::of_function(t.as_builtin_function())));
      case TeskKind::Path: return made(heap_.new_object(Path{normalize_posix_path(t.text()), 0}));
      case TeskKind::FileHandle: return file_handle(t.as_file_handle());
      case TeskKind::Function: return made(heap_.external_function_ref(t.as_function().name));
      case TeskKind::Repr: return err(refused("'Repr' is not a valid input value"));
      case TeskKind::Cycle: return err(refused("'Cycle' is not a valid input value"));
    }
    fatal("exchange: unknown TeskObject kind");
  }

  // A new reference to the live object of kind T the boundary map records
  // under `id`, or none.
  template <class T>
  std::optional<Value> live_boundary(const BoundaryId& id) {
    const auto it = heap_.boundary_ids().find(id);
    if (it == heap_.boundary_ids().end() || !heap_.is_live(it->second)) return std::nullopt;
    if (heap_.get(it->second).get<T>() == nullptr) return std::nullopt;
    heap_.inc_ref(it->second);
    return Value::ref(it->second);
  }

  // An open file as the machine opens one: nothing read yet, at the given
  // position.
  Visited file_handle(const TeskFileHandle& f) {
    if (f.position > static_cast<uint64_t>(INT64_MAX)) return err(refused("file handle position out of range"));
    OpenFile file;
    file.path = f.path;
    file.position = static_cast<int64_t>(f.position);
    file.length = file.position;
    file.mode_kind = static_cast<uint8_t>(f.mode.access);
    file.binary = f.mode.binary;
    // "w" and "w+" handles were truncated when opened: every write appends.
    file.append = f.mode.access == FileAccess::Write || f.mode.access == FileAccess::WriteUpdate;
    return made(heap_.new_object(std::move(file)));
  }

  // The finished container as a value; its converted children are used up
  // whatever the outcome.
  Result<Value, IntoValueError> close() {
    Building b = std::move(stack_.back());
    stack_.pop_back();
    ValueVec values = std::move(b.values);
    switch (b.node.kind()) {
      case TeskKind::List: return lift(new_list(vm_, std::move(values)));
      case TeskKind::Tuple: return lift(new_tuple(vm_, std::move(values)));
      case TeskKind::NamedTuple: return named_tuple(b.node.as_named_tuple(), std::move(values));
      case TeskKind::Set:
      case TeskKind::FrozenSet: return set(b.node.kind() == TeskKind::FrozenSet, values);
      case TeskKind::Dict: {
        auto d = dict_of(values, 0, values.size(), "unhashable dict keys");
        JEQ_TRY(d);
        return lift(heap_.new_object(std::move(*d)));
      }
      case TeskKind::Type: {
        auto attrs = dict_of(values, 0, values.size(), "unhashable class attr keys");
        JEQ_TRY(attrs);
        return host_class_type(b.node.as_type().class_type(), std::move(*attrs));
      }
      default: return host_instance(b.node.as_class_instance(), values);
    }
  }

  static Result<Value, IntoValueError> lift(Result<Value, RunError> r) {
    if (!r.ok()) return err(resource(r.take_error()));
    return *r;
  }

  Result<Value, IntoValueError> named_tuple(const TeskNamedTuple& n, ValueVec values) {
    NamedTuple t;
    t.type_name = n.type_name;
    bool interned = true;
    for (const std::string& f : n.field_names) {
      const std::optional<StringId> id = vm_.interns().find_str(f);
      interned = interned && id.has_value();
      if (id) t.field_names.push_back(*id);
    }
    if (!interned) {
      t.field_names.clear();
      t.field_texts = n.field_names;
    }
    for (const Value& v : values) t.has_refs = t.has_refs || v.is(ValueKind::Ref);
    t.items = std::move(values);
    return lift(heap_.new_object(std::move(t)));
  }

  Result<Value, IntoValueError> set(bool frozen, ValueVec& values) {
    SetStorage s;
    for (size_t i = 0; i < values.size(); ++i) {
      auto r = set_insert(s, values[i], vm_);
      if (r.ok()) continue;
      for (size_t j = i + 1; j < values.size(); ++j) heap_.release(values[j]);
      release_set_storage(heap_, s);
      RunError e = r.take_error();
      if (e.kind() == RunErrorKind::UncatchableExc) return err(resource(std::move(e)));
      return err(refused(frozen ? "unhashable frozenset element" : "unhashable set element"));
    }
    if (frozen) return lift(heap_.new_object(FrozenSet{std::move(s), 0}));
    return lift(heap_.new_object(Set{std::move(s)}));
  }

  // A dict of the pairs values[first .. last) (used up); an unhashable key
  // is refused with `unhashable`.
  Result<Dict, IntoValueError> dict_of(ValueVec& values, size_t first, size_t last, const char* unhashable) {
    RunVec<ValuePair> pairs;
    if (auto room = pairs.reserve(heap_.account(), (last - first) / 2); !room.ok()) {
      for (size_t i = first; i < last; ++i) heap_.release(values[i]);
      return err(resource(room.error().into_run_error()));
    }
    for (size_t i = first; i + 1 < last; i += 2) push_reserved(pairs, ValuePair{values[i], values[i + 1]});
    auto d = dict_from_pairs(std::move(pairs), vm_);
    if (d.ok()) return std::move(*d);
    RunError e = d.take_error();
    if (e.kind() == RunErrorKind::UncatchableExc) return err(resource(std::move(e)));
    return err(refused(unhashable));
  }

  // The registry keeps one class object per host class id: a later crossing
  // renames it and sets its dataclass flag, and replaces its attributes only
  // when it brings some.
  Result<Value, IntoValueError> host_class_type(const TeskClassType& cls, Dict attrs) {
    auto& registry = heap_.host_class_type_ids();
    const auto it = registry.find(cls.id);
    if (it == registry.end()) {
      auto id = heap_.allocate_object(HostClassType{cls.name, std::move(attrs), cls.id, cls.is_dataclass});
      if (!id.ok()) return err(resource(id.error().into_run_error()));
      registry[cls.id] = *id;
      return Value::ref(*id);
    }
    const HeapId id = it->second;
    HostClassType* t = heap_.get(id).get<HostClassType>();
    if (t == nullptr) fatal("host_type_index points at a non-host-class-type entry");
    heap_.inc_ref(id);
    t->name = cls.name;
    t->is_dataclass = cls.is_dataclass;
    if (attrs.len() != 0) std::swap(t->namespace_dict, attrs);
    dict_drop(attrs, heap_);
    return Value::ref(id);
  }

  Result<Value, IntoValueError> host_instance(const TeskClassInstance& c, ValueVec& values) {
    const size_t own = 2 * c.attrs.size();
    auto attrs = dict_of(values, 0, own, "unhashable class instance attr keys");
    if (!attrs.ok()) {
      for (size_t i = own; i < values.size(); ++i) heap_.release(values[i]);
      return err(attrs.take_error());
    }
    auto class_attrs = dict_of(values, own, values.size(), "unhashable class attr keys");
    if (!class_attrs.ok()) {
      dict_drop(*attrs, heap_);
      return err(class_attrs.take_error());
    }
    auto cls = host_class_type(c.type, std::move(*class_attrs));
    if (!cls.ok()) {
      dict_drop(*attrs, heap_);
      return err(cls.take_error());
    }
    return lift(heap_.new_object(HostClass{cls->as_ref(), std::move(*attrs), c.instance_id}));
  }

  Vm& vm_;
  Heap& heap_;
  std::vector<Building> stack_;
};

}  // namespace

Result<Value, IntoValueError> tesk_into_value(Vm& vm, TeskObject object) {
  IntoValue c(vm);
  return c.run(std::move(object));
}

}  // namespace jeq::interp
