// The methods of bytes: one table selects the method by the static-string
// id of its name, binds the arguments in the method's way and runs it. The
// receiver's data is borrowed for the call (an interned literal, or a heap
// object the caller keeps alive); every argument is released on every path,
// and every bytes result is a new heap object, never interned and never the
// receiver itself.
#pragma once

#include <string_view>

#include "interp/vm/calls.h"

namespace jeq::interp {

struct Bytes {
  // The method `method` (a StringId) of bytes whose data is `data`. Ids
  // outside the table, and the twelve ids inside it that name no bytes
  // method, are AttributeError "'bytes' object has no attribute '{}'".
  static Result<Value, RunError> call_method(std::string_view data, StringId method, ArgValues args, Vm& vm);
  // The method-call entry of a bytes value (interned or heap; borrowed).
  static Result<CallResult, RunError> call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm);
  // bytes.fromhex called on the type: the same call as on any bytes value.
  static Result<CallResult, RunError> call_type_attr(const AttrName& name, ArgValues args, Vm& vm);
};

// The data of a bytes argument (interned or heap), borrowed from the value:
// TypeError "a bytes-like object is required, not 'str'" for a str, and the
// bare "a bytes-like object is required" for every other value. The value
// is not released.
Result<std::string_view, RunError> bytes_like_arg(const Value& v, Heap& heap, const Interns& interns);

}  // namespace jeq::interp
