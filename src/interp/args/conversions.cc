/*
 * Turns bound argument values into str holders or 32-bit integers, and words the TypeError or
 * OverflowError when a value does not fit. The two opt_ functions that fill an output and
 * opt_str_or_default_arg note the value's type name first, then hand the value to int_arg_to_i32
 * or StrArg::from_value, which consume it. If no result comes back, location_error picks the
 * wording from where the argument stood.
 */
#include "interp/args/conversions.h"

#include <limits>

#include "base/fatal.h"
#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/index.h"

namespace jeq::interp {
namespace {

RunError type_error(std::string message) { return exc_error(ExcType::TypeError, std::move(message)); }

// The location's type error for a value that is not of the expected type.
RunError location_error(const ArgLocation& where, std::string_view expected, const std::string& type_name,
                        RunError (*unnamed)(const std::string&)) {
  if (const auto* p = std::get_if<ArgLocation::Position>(&where.at)) {
    return arg_type_error_pos(p->function, p->position, expected, type_name);
  }
  if (const auto* k = std::get_if<ArgLocation::Keyword>(&where.at)) {
    return arg_type_error_kw(k->function, k->keyword, expected, type_name);
  }
  // The wording without a location differs between str and int, so the caller supplies it.
  return unnamed(type_name);
}

}  // namespace

Type value_type(const Value& v, Heap& heap) {
  // These kinds are answered before py_type is asked; Undefined counts as None's type.
  switch (v.kind()) {
    case ValueKind::Undefined: return TypeCode::NoneType;
    case ValueKind::Builtin: return TypeCode::BuiltinFunction;
    case ValueKind::ModuleFunction: return TypeCode::Function;
    case ValueKind::Marker: return TypeCode::SpecialForm;
    default: return py_type(v, heap);
  }
}

std::string display_type_name(const Value& v, Heap& heap, const Interns& interns) {
  if (v.is(ValueKind::None) || v.is(ValueKind::Undefined)) return "None";
  // A dynamic type name takes precedence over the one derived from the value's type code.
  if (auto d = dynamic_type_name(v, heap)) return *d;
  const Type t = value_type(v, heap);
  std::string name = type_name(t, heap, interns);
  return name.empty() ? "object" : name;
}

std::optional<StrArg> StrArg::from_value(Value v, Heap& heap) {
  if (v.is(ValueKind::InternString)) return StrArg(v, heap);
  // The kind is tested before as_ref, so the heap is looked up only for a reference. Anything but
  // a str is released below, and the caller must not use it again.
  if (v.is(ValueKind::Ref) && heap.get(v.as_ref()).get<HeapStr>() != nullptr) return StrArg(v, heap);
  heap.release(v);
  return std::nullopt;
}

StrArg::~StrArg() {
  // Moving a StrArg clears the source's heap_, so only the last holder releases the reference.
  if (heap_ != nullptr) heap_->release(value_);
}

std::string_view StrArg::text(const Interns& interns) const {
  const std::optional<std::string_view> t = str_text(value_, *heap_, interns);
  if (!t) fatal("StrArg always holds a str");
  return *t;
}

RunError expected_type_error(std::string_view type_name) {
  return type_error("expected str, not " + std::string(type_name));
}

RunError arg_type_error_pos(std::string_view function, size_t position, std::string_view expected,
                            std::string_view type_name) {
  return type_error(std::string(function) + "() argument " + std::to_string(position) + " must be " +
                    std::string(expected) + ", not " + std::string(type_name));
}

RunError arg_type_error_kw(std::string_view function, std::string_view keyword, std::string_view expected,
                           std::string_view type_name) {
  return type_error(std::string(function) + "() argument '" + std::string(keyword) + "' must be " +
                    std::string(expected) + ", not " + std::string(type_name));
}

Result<std::optional<int32_t>, RunError> int_arg_to_i32(Vm& vm, Value v) {
  Heap& heap = vm.heap();
  auto index = value_as_index(vm, v);
  if (!index.ok()) {
    // value_as_index leaves the original with this function, on failure as well as on success, so
    // it is released here.
    heap.release(v);
    return err(index.take_error());
  }
  if (*index) {
    heap.release(v);
    v = **index;
  }
  // Holds whichever value is current, the original or its index result, and releases it on each
  // return below.
  OwnedValue examined(heap, v);
  if (v.is(ValueKind::Bool)) return std::optional<int32_t>(v.as_bool() ? 1 : 0);
  if (v.is(ValueKind::Int)) {
    const int64_t n = v.as_int();
    // The bounds themselves pass: 2147483647 is converted, while 2147483648 is greater than the
    // maximum and -2147483649 less than the minimum.
    if (n < std::numeric_limits<int32_t>::min()) {
      return err(exc_error(ExcType::OverflowError, "signed integer is less than minimum"));
    }
    if (n > std::numeric_limits<int32_t>::max()) {
      return err(exc_error(ExcType::OverflowError, "signed integer is greater than maximum"));
    }
    return std::optional<int32_t>(static_cast<int32_t>(n));
  }
  if (is_big_int(vm, v)) return err(exc_error(ExcType::OverflowError, "Python int too large to convert to C long"));
  // No integer is not an error at this level; opt_int_arg turns the empty result into the
  // location's type error.
  return std::optional<int32_t>();
}

Result<void, RunError> opt_int_arg(Vm& vm, Value v, std::optional<int32_t>& out, const ArgLocation& where) {
  // The name is taken now because the conversion consumes the value. On any error `out` keeps what
  // it held.
  const std::string type_name = display_type_name(v, vm.heap(), vm.interns());
  auto n = int_arg_to_i32(vm, v);
  JEQ_TRY(n);
  if (*n) {
    out = **n;
    return {};
  }
  // The lambda captures nothing, as location_error takes a plain function pointer.
  return err(location_error(where, "int", type_name, [](const std::string& t) {
    return type_error("'" + t + "' object cannot be interpreted as an integer");
  }));
}

Result<StrArg, RunError> opt_str_or_default_arg(Vm& vm, Value v, const ArgOrigin& origin) {
  const std::string type_name = display_type_name(v, vm.heap(), vm.interns());
  if (std::optional<StrArg> s = StrArg::from_value(v, vm.heap())) return std::move(*s);
  return err(location_error(origin, "str", type_name, [](const std::string& t) { return expected_type_error(t); }));
}

Result<void, RunError> opt_str_arg(Vm& vm, Value v, std::optional<StrArg>& out, const ArgLocation& where) {
  auto s = opt_str_or_default_arg(vm, v, where);
  JEQ_TRY(s);
  // StrArg has no move assignment, so the new one is built in place; one already in `out` is
  // destroyed first and releases its reference.
  out.emplace(std::move(*s));
  return {};
}

}  // namespace jeq::interp
