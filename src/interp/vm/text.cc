#include "interp/vm/text.h"

#include <string>

#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// Containers nest at most this deep before their repr stops descending.
constexpr int kMaxReprDepth = 200;

// Rendering stops descending once `out` holds more than `cap` bytes.
Result<void, RunError> repr_at(Vm& vm, const Value& v, std::string& out, int depth, size_t cap);

Result<void, RunError> repr_items(Vm& vm, const std::vector<Value>& items, std::string& out, int depth, size_t cap) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (out.size() > cap) return {};
    if (i) out += ", ";
    auto r = repr_at(vm, items[i], out, depth + 1, cap);
    if (!r.ok()) return r;
  }
  return {};
}

Result<void, RunError> repr_set(Vm& vm, const SetStorage& s, std::string_view empty, std::string_view open,
                                std::string_view close, std::string& out, int depth, size_t cap) {
  if (s.len() == 0) {
    out += empty;
    return {};
  }
  out += open;
  for (size_t i = 0; i < s.entries.size(); ++i) {
    if (out.size() > cap) return {};
    if (i) out += ", ";
    auto r = repr_at(vm, s.entries[i].value, out, depth + 1, cap);
    if (!r.ok()) return r;
  }
  out += close;
  return {};
}

Result<void, RunError> repr_at(Vm& vm, const Value& v, std::string& out, int depth, size_t cap) {
  if (depth > kMaxReprDepth) {
    out += "...";
    return {};
  }
  Heap& heap = vm.heap();
  switch (v.kind()) {
    case ValueKind::None: out += "None"; return {};
    case ValueKind::Ellipsis: out += "Ellipsis"; return {};
    case ValueKind::NotImplemented: out += "NotImplemented"; return {};
    case ValueKind::Bool: out += v.as_bool() ? "True" : "False"; return {};
    case ValueKind::Int: out += std::to_string(v.as_int()); return {};
    case ValueKind::Float: float_repr(v.as_float(), out); return {};
    case ValueKind::InternString: write_str_repr(vm.name_text(v.as_string_id()), out); return {};
    case ValueKind::InternBytes: out += bytes_repr_string(vm.interns().bytes(v.as_bytes_id()).bytes); return {};
    case ValueKind::InternLongInt: out += vm.interns().long_int(v.as_long_int_id()).value.to_decimal(); return {};
    case ValueKind::Builtin: {
      const BuiltinKind k = v.as_builtin();
      if (k.variant == BuiltinVariant::ExcType) {
        out += "<class '" + std::string(exc_type_name(k.exc)) + "'>";
        return {};
      }
      if (k.variant == BuiltinVariant::Function) {
        out += "<built-in function " + std::string(builtin_function_name(k.function)) + ">";
        return {};
      }
      out += "<class '" + std::string(type_name_without_heap(k.type)) + "'>";
      return {};
    }
    case ValueKind::Ref: break;
    default: return err(RunError::internal("not built yet: repr of " + std::string(value_kind_name(v.kind()))));
  }
  const HeapObject& o = heap.get(v.as_ref());
  switch (o.kind()) {
    case HeapKind::Str: write_str_repr(o.get<HeapStr>()->text, out); return {};
    case HeapKind::Bytes: out += bytes_repr_string(o.get<HeapBytes>()->bytes); return {};
    case HeapKind::LongInt: out += o.get<LongInt>()->value.to_decimal(); return {};
    case HeapKind::List: {
      out += '[';
      auto r = repr_items(vm, o.get<List>()->items, out, depth, cap);
      if (!r.ok()) return r;
      out += ']';
      return {};
    }
    case HeapKind::Tuple: {
      const auto& items = o.get<Tuple>()->items;
      out += '(';
      auto r = repr_items(vm, items, out, depth, cap);
      if (!r.ok()) return r;
      if (items.size() == 1) out += ',';
      out += ')';
      return {};
    }
    case HeapKind::Dict: {
      const Dict& d = *o.get<Dict>();
      out += '{';
      for (size_t i = 0; i < d.entries.size(); ++i) {
        if (out.size() > cap) return {};
        if (i) out += ", ";
        auto k = repr_at(vm, d.entries[i].key, out, depth + 1, cap);
        if (!k.ok()) return k;
        out += ": ";
        auto val = repr_at(vm, d.entries[i].value, out, depth + 1, cap);
        if (!val.ok()) return val;
      }
      out += '}';
      return {};
    }
    case HeapKind::Set: return repr_set(vm, o.get<Set>()->storage, "set()", "{", "}", out, depth, cap);
    case HeapKind::FrozenSet:
      return repr_set(vm, o.get<FrozenSet>()->storage, "frozenset()", "frozenset({", "})", out, depth, cap);
    case HeapKind::Exception: {
      const SimpleException& e = o.get<ExceptionObject>()->exc;
      out += exc_type_name(e.exc_type);
      out += '(';
      if (e.arg) write_str_repr(*e.arg, out);
      out += ')';
      return {};
    }
    default:
      return err(RunError::internal("not built yet: repr of " + std::string(heap_kind_name(o.kind()))));
  }
}

}  // namespace

Result<void, RunError> write_repr(Vm& vm, const Value& v, std::string& out) { return repr_at(vm, v, out, 0, SIZE_MAX); }

Result<std::string, RunError> value_repr_capped(Vm& vm, const Value& v, size_t cap) {
  std::string out;
  auto r = repr_at(vm, v, out, 0, cap);
  if (!r.ok()) return err(r.take_error());
  return out;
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
