// Truth of values (the hot kinds inline, every other kind through its row),
// and pushing a new str.
#include <string>

#include "base/fatal.h"
#include "interp/ops/seq.h"
#include "interp/vm/handlers.h"
#include "interp/vm/kind_table.h"

namespace jeq::interp {

// Continue does not prove that the str was pushed: raise also answers Continue once a handler in
// the program catches the error, so a caller should return this step at once.
Step push_new_str(Vm& vm, std::string&& text) {
  auto v = str_value_from_text(vm.heap(), std::move(text));
  if (!v.ok()) return vm.raise(v.take_error());
  vm.push(*v);
  return Step::Continue;
}

// Drops no reference to v, so releasing it stays with the caller. An error must be told apart from
// false: NotImplemented has no truth and gives a TypeError.
Result<bool, RunError> Vm::truth(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Undefined: fatal("truth of an undefined value");
    case ValueKind::None: return false;
    case ValueKind::Bool: return v.as_bool();
    case ValueKind::Int: return v.as_int() != 0;
    // Both 0.0 and -0.0 are false, while a NaN compares unequal to zero and so is true.
    case ValueKind::Float: return v.as_float() != 0.0;
    case ValueKind::InternString: return !name_text(v.as_string_id()).empty();
    case ValueKind::InternBytes: return !interns().bytes(v.as_bytes_id()).bytes.empty();
    case ValueKind::InternLongInt: return interns().long_int(v.as_long_int_id()).value.sign() != BigIntSign::Zero;
    case ValueKind::NotImplemented:
      return err(exc_error(ExcType::TypeError, "NotImplemented should not be used in a boolean context"));
    case ValueKind::Ref: break;
    default: return true;
  }
  const HeapObject& o = heap().get(v.as_ref());
  switch (o.kind()) {
    case HeapKind::Str: return !o.get<HeapStr>()->text.empty();
    case HeapKind::Bytes: return !o.get<HeapBytes>()->bytes.empty();
    case HeapKind::List: return !o.get<List>()->items.empty();
    case HeapKind::Tuple: return !o.get<Tuple>()->items.empty();
    case HeapKind::Dict: return o.get<Dict>()->len() != 0;
    case HeapKind::Set: return o.get<Set>()->storage.len() != 0;
    default: {
      // A null entry means objects of that kind are true; testing it first keeps the null from
      // being called.
      const auto truth = kind_table(o.kind()).truth;
      return truth == nullptr || truth(heap(), o);
    }
  }
}

}  // namespace jeq::interp
