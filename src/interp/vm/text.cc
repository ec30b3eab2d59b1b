#include "interp/vm/text.h"

#include <charconv>
#include <string>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Containers nest at most this deep before their repr stops descending.
constexpr int kMaxReprDepth = 200;

using Written = Result<void, RunError>;

// The error that ends a rendering when the sink refuses a write.
Written refused() {
  return err(RunError::internal("unexpected formatting error: an error occurred when formatting an argument"));
}

Written put(TextSink& out, std::string_view s) { return out.write_str(s) ? Written() : refused(); }

Written put_int(TextSink& out, int64_t n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  return put(out, std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

Written repr_at(Vm& vm, const Value& v, TextSink& out, int depth);

// Items separated by ", ". Once the sink refuses, the separator before the
// next item fails and the rest of the items are never visited.
Written repr_items(Vm& vm, const ValueVec& items, TextSink& out, int depth) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) {
      if (auto r = put(out, ", "); !r.ok()) return r;
    }
    if (auto r = repr_at(vm, items[i], out, depth + 1); !r.ok()) return r;
  }
  return {};
}

Written repr_set(Vm& vm, const SetStorage& s, std::string_view empty, std::string_view open,
                 std::string_view close, TextSink& out, int depth) {
  if (s.len() == 0) return put(out, empty);
  if (auto r = put(out, open); !r.ok()) return r;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    if (i) {
      if (auto r = put(out, ", "); !r.ok()) return r;
    }
    if (auto r = repr_at(vm, s.entries[i].value, out, depth + 1); !r.ok()) return r;
  }
  return put(out, close);
}

Written repr_dict(Vm& vm, const Dict& d, TextSink& out, int depth) {
  if (auto r = put(out, "{"); !r.ok()) return r;
  for (size_t i = 0; i < d.entries.size(); ++i) {
    if (i) {
      if (auto r = put(out, ", "); !r.ok()) return r;
    }
    if (auto r = repr_at(vm, d.entries[i].key, out, depth + 1); !r.ok()) return r;
    if (auto r = put(out, ": "); !r.ok()) return r;
    if (auto r = repr_at(vm, d.entries[i].value, out, depth + 1); !r.ok()) return r;
  }
  return put(out, "}");
}

// "<class 'name'>" and the like: a prefix, a name and a suffix.
Written put_wrapped(TextSink& out, std::string_view prefix, std::string_view name, std::string_view suffix) {
  if (auto r = put(out, prefix); !r.ok()) return r;
  if (auto r = put(out, name); !r.ok()) return r;
  return put(out, suffix);
}

Written repr_heap(Vm& vm, const HeapObject& o, TextSink& out, int depth) {
  switch (o.kind()) {
    case HeapKind::Str: return write_str_literal(o.get<HeapStr>()->text, out) ? Written() : refused();
    case HeapKind::Bytes: return write_bytes_literal(o.get<HeapBytes>()->bytes, out) ? Written() : refused();
    case HeapKind::LongInt: return put(out, o.get<LongInt>()->value.to_decimal());
    case HeapKind::List: {
      if (auto r = put(out, "["); !r.ok()) return r;
      if (auto r = repr_items(vm, o.get<List>()->items, out, depth); !r.ok()) return r;
      return put(out, "]");
    }
    case HeapKind::Tuple: {
      const auto& items = o.get<Tuple>()->items;
      if (auto r = put(out, "("); !r.ok()) return r;
      if (auto r = repr_items(vm, items, out, depth); !r.ok()) return r;
      return put(out, items.size() == 1 ? ",)" : ")");
    }
    case HeapKind::Dict: return repr_dict(vm, *o.get<Dict>(), out, depth);
    case HeapKind::Set: return repr_set(vm, o.get<Set>()->storage, "set()", "{", "}", out, depth);
    case HeapKind::FrozenSet:
      return repr_set(vm, o.get<FrozenSet>()->storage, "frozenset()", "frozenset({", "})", out, depth);
    case HeapKind::Exception: {
      const SimpleException& e = o.get<ExceptionObject>()->exc;
      if (auto r = put(out, exc_type_name(e.exc_type)); !r.ok()) return r;
      if (auto r = put(out, "("); !r.ok()) return r;
      if (e.arg && !write_str_literal(*e.arg, out)) return refused();
      return put(out, ")");
    }
    default:
      return err(RunError::internal("not built yet: repr of " + std::string(heap_kind_name(o.kind()))));
  }
}

Written repr_at(Vm& vm, const Value& v, TextSink& out, int depth) {
  if (depth > kMaxReprDepth) return put(out, "...");
  switch (v.kind()) {
    case ValueKind::None: return put(out, "None");
    case ValueKind::Ellipsis: return put(out, "Ellipsis");
    case ValueKind::NotImplemented: return put(out, "NotImplemented");
    case ValueKind::Bool: return put(out, v.as_bool() ? "True" : "False");
    case ValueKind::Int: return put_int(out, v.as_int());
    case ValueKind::Float: {
      std::string text;
      float_repr(v.as_float(), text);
      return put(out, text);
    }
    case ValueKind::InternString:
      return write_str_literal(vm.name_text(v.as_string_id()), out) ? Written() : refused();
    case ValueKind::InternBytes:
      return write_bytes_literal(vm.interns().bytes(v.as_bytes_id()).bytes, out) ? Written() : refused();
    case ValueKind::InternLongInt: return put(out, vm.interns().long_int(v.as_long_int_id()).value.to_decimal());
    case ValueKind::Builtin: {
      const BuiltinKind k = v.as_builtin();
      if (k.variant == BuiltinVariant::ExcType) return put_wrapped(out, "<class '", exc_type_name(k.exc), "'>");
      if (k.variant == BuiltinVariant::Function) {
        return put_wrapped(out, "<built-in function ", builtin_function_name(k.function), ">");
      }
      return put_wrapped(out, "<class '", type_name_without_heap(k.type), "'>");
    }
    case ValueKind::Ref: return repr_heap(vm, vm.heap().get(v.as_ref()), out, depth);
    default: return err(RunError::internal("not built yet: repr of " + std::string(value_kind_name(v.kind()))));
  }
}

}  // namespace

Result<void, RunError> write_repr(Vm& vm, const Value& v, TextSink& out) { return repr_at(vm, v, out, 0); }

Result<void, RunError> write_repr(Vm& vm, const Value& v, std::string& out) {
  GrowableText sink(out);
  return repr_at(vm, v, sink, 0);
}

Result<void, RunError> write_repr_bounded(Vm& vm, const Value& v, BoundedWriter& out) {
  return repr_at(vm, v, out, 0);
}

Result<std::string, RunError> value_repr(Vm& vm, const Value& v) {
  std::string out;
  auto r = write_repr(vm, v, out);
  if (!r.ok()) return err(r.take_error());
  return out;
}

Result<std::string, RunError> value_str(Vm& vm, const Value& v) {
  if (auto text = str_text(v, vm.heap(), vm.interns())) return std::string(*text);
  if (v.is(ValueKind::Ref)) {
    if (const auto* e = vm.heap().get(v.as_ref()).get<ExceptionObject>()) return e->exc.arg.value_or("");
  }
  return value_repr(vm, v);
}

}  // namespace jeq::interp
