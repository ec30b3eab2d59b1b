// The writers of the values the machine itself makes: the immediates
// (numbers, interned texts, builtins, functions, markers) and the heap kinds
// of functions, cells, exceptions, bound methods, big integers, modules,
// coroutines, futures and external functions.
#include <string_view>

#include "base/fatal.h"
#include "interp/ops/long_int_digits.h"
#include "interp/types/kind_rows.h"
#include "interp/types/repr/write.h"
#include "interp/value/text_forms.h"

namespace jeq::interp {
namespace {

// ---- Value::write_repr.

bool write_builtin(ReprRun& run, const BuiltinKind& k, TextSink& out) {
  switch (k.variant) {
    case BuiltinVariant::Function:
      // Chains like this one stop at the first put that fails and return false, so nothing is
      // written after a failure.
      return put(run, out, "<built-in function ") && put(run, out, builtin_function_name(k.function)) &&
             put(run, out, ">");
    case BuiltinVariant::ExcType:
      return put(run, out, "<class '") && put(run, out, exc_type_name(k.exc)) && put(run, out, "'>");
    case BuiltinVariant::Type:
      // The name of this type cannot be had from the type code alone, and this writer has no heap
      // object to ask, so reaching this case is a fault of the caller.
      if (k.type.code == TypeCode::Instance) fatal("Type::Instance must be rendered via Type::name");
      return put(run, out, "<class '") && put(run, out, type_name_without_heap(k.type)) && put(run, out, "'>");
  }
  // Each case above returns, so this is reached only with a variant value outside the three
  // listed.
  fatal("invalid builtin variant");
}

bool write_marker(ReprRun& run, Marker m, TextSink& out) {
  // Three markers have a spelling of their own; all others are shown as "typing." followed by
  // their name's text.
  switch (m.name) {
    case StaticString::UnionType: return put(run, out, "<class 'typing.Union'>");
    case StaticString::Stdout: return put(run, out, "<stdout>");
    case StaticString::Stderr: return put(run, out, "<stderr>");
    default: return put(run, out, "typing.") && put(run, out, static_string_text(m.name));
  }
}

// A big-integer literal of the program, refused past the digit limit before
// any digit is made.
bool write_literal_long_int(ReprRun& run, LongIntId id, TextSink& out) {
  const BigInt& v = run.interns.long_int(id).value;
  if (exceeds_digit_limit(v)) return fail(run, int_digits_limit_error());
  // The digits are kept in the run's shared scratch buffer and put out at once, before another
  // writer can reuse it.
  run.scratch = v.to_decimal();
  return put(run, out, run.scratch);
}

}  // namespace

// Writes each kind of value that is held without a heap reference. References must be sent to
// write_ref first, as write_value does.
[[gnu::noinline]] bool write_immediate(ReprRun& run, const Value& v, TextSink& out) {
  switch (v.kind()) {
    case ValueKind::Undefined: return put(run, out, "Undefined");
    case ValueKind::Ellipsis: return put(run, out, "Ellipsis");
    case ValueKind::NotImplemented: return put(run, out, "NotImplemented");
    case ValueKind::None: return put(run, out, "None");
    case ValueKind::Bool: return put(run, out, v.as_bool() ? "True" : "False");
    case ValueKind::Int: return put_i64(run, out, v.as_int());
    case ValueKind::Float:
      // The buffer may still hold the text of an earlier number, so it is emptied before
      // float_repr fills it.
      run.scratch.clear();
      float_repr(v.as_float(), run.scratch);
      return put(run, out, run.scratch);
    case ValueKind::InternString: return put_literal(run, out, run.interns.get_str(v.as_string_id()));
    case ValueKind::InternBytes:
      // write_bytes_literal reports failure as a bare false. Passing through refused records an
      // error, which outcome requires of every failed rendering.
      return write_bytes_literal(run.interns.bytes(v.as_bytes_id()).bytes, out) || refused(run);
    case ValueKind::InternLongInt: return write_literal_long_int(run, v.as_long_int_id(), out);
    case ValueKind::Builtin: return write_builtin(run, v.as_builtin(), out);
    case ValueKind::ModuleFunction:
      // Module functions are shown with a bare name, while functions defined by the program, in
      // the next case, have theirs in quotes.
      return put(run, out, "<function ") && put(run, out, module_function_name(v.as_module_function())) &&
             put(run, out, " at ") && put_identity(run, out, value_identity_key(v)) && put(run, out, ">");
    case ValueKind::DefFunction:
      return put(run, out, "<function '") && put(run, out, function_name(run, v.as_function_id())) &&
             put(run, out, "' at ") && put_identity(run, out, value_identity_key(v)) && put(run, out, ">");
    case ValueKind::Marker: return write_marker(run, v.as_marker(), out);
    case ValueKind::Property:
      return put(run, out, "<property ") && put(run, out, property_debug(v.as_property())) && put(run, out, ">");
    // A reference leaves the switch and ends in the fatal call below.
    case ValueKind::Ref: break;
  }
  fatal("write_immediate called with a reference");
}

namespace {

// ---- HeapObject::write_repr.

// Closures and functions with defaults show 0x0, whatever their slot.
bool write_function_at_zero(ReprRun& run, FunctionId f, TextSink& out) {
  // The address is part of the fixed text, so two closures of the same function render
  // identically.
  return put(run, out, "<function '") && put(run, out, function_name(run, f)) && put(run, out, "' at 0x0>");
}

bool write_closure(ReprRun& run, HeapId id, TextSink& out) {
  return write_function_at_zero(run, run.heap.get(id).get<Closure>()->function, out);
}

bool write_function_defaults(ReprRun& run, HeapId id, TextSink& out) {
  return write_function_at_zero(run, run.heap.get(id).get<FunctionDefaults>()->function, out);
}

bool write_cell(ReprRun& run, HeapId id, TextSink& out) {
  // Just the type name of the content is shown. The value itself is not rendered, so a cell whose
  // content leads back to the cell causes no recursion here.
  return put(run, out, "<cell: ") &&
         put(run, out, value_type_name(run.heap.get(id).get<Cell>()->value, run.heap, run.interns)) &&
         put(run, out, " object>");
}

bool write_exception(ReprRun& run, HeapId id, TextSink& out) {
  const SimpleException& e = run.heap.get(id).get<ExceptionObject>()->exc;
  if (!put(run, out, exc_type_name(e.exc_type)) || !put(run, out, "(")) return false;
  // The argument is written as a quoted literal, so a ValueError with the text "bad" gives
  // ValueError('bad'), and without an argument it gives ValueError().
  if (e.arg && !put_literal(run, out, *e.arg)) return false;
  return put(run, out, ")");
}

// The text is the same for every bound method, so the id is not used.
bool write_bound_method(ReprRun& run, HeapId, TextSink& out) { return put(run, out, "<bound method>"); }

bool write_long_int(ReprRun& run, HeapId id, TextSink& out) {
  auto text = long_int_to_decimal(run.heap.get(id).get<LongInt>()->value);
  // The conversion can be refused with an error of its own. It is moved into the run, so the
  // caller sees that error and not the general formatting one.
  if (!text.ok()) return fail(run, text.take_error());
  return put(run, out, *text);
}

bool write_module(ReprRun& run, HeapId id, TextSink& out) {
  // The module's name is an interned string, so it is looked up by id and needs no quoting step
  // beyond the fixed quotes.
  return put(run, out, "<module '") && put(run, out, run.interns.get_str(run.heap.get(id).get<Module>()->name)) &&
         put(run, out, "'>");
}

bool write_coroutine(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "<coroutine object ") &&
         put(run, out, function_name(run, run.heap.get(id).get<Coroutine>()->function)) && put(run, out, ">");
}

bool write_gather_future(ReprRun& run, HeapId id, TextSink& out) {
  // Shows how many awaitables are gathered without rendering them: three of them give
  // "<gather(3)>".
  return put(run, out, "<gather(") && put_u64(run, out, run.heap.get(id).get<GatherFuture>()->awaitables.size()) &&
         put(run, out, ")>");
}

bool write_external_future(ReprRun& run, HeapId id, TextSink& out) {
  return put(run, out, "<coroutine external_future(") &&
         put_u64(run, out, static_cast<uint32_t>(run.heap.get(id).get<ExternalFuture>()->call_id)) &&
         put(run, out, ")>");
}

bool write_external_function(ReprRun& run, HeapId id, TextSink& out) {
  // The name is held indirectly and dereferenced here, so an ExternalFunction must have one set
  // before it can be rendered.
  return put(run, out, "<function '") && put(run, out, *run.heap.get(id).get<ExternalFunction>()->name) &&
         put(run, out, "' external>");
}

}  // namespace

void types::machine_kind_repr_rows(types::KindRows& rows) {
  // Pairs each kind with its writer. The shared signature takes the object's id, not a pointer to
  // it, and each writer that needs the object looks it up again.
  const std::pair<HeapKind, bool (*)(ReprRun&, HeapId, TextSink&)> writers[] = {
      {HeapKind::Closure, write_closure},
      {HeapKind::FunctionDefaults, write_function_defaults},
      {HeapKind::Cell, write_cell},
      {HeapKind::Exception, write_exception},
      {HeapKind::BoundMethod, write_bound_method},
      {HeapKind::LongInt, write_long_int},
      {HeapKind::Module, write_module},
      {HeapKind::Coroutine, write_coroutine},
      {HeapKind::GatherFuture, write_gather_future},
      {HeapKind::ExternalFuture, write_external_future},
      {HeapKind::ExternalFunction, write_external_function},
  };
  // write_heap finds a writer through the write_repr entry of the object's kind and ends in fatal
  // when that is null, so a new machine-made heap kind needs a line in the table above.
  for (const auto& [kind, write] : writers) rows.machine_of(kind).write_repr = write;
}

}  // namespace jeq::interp
