// The methods of str: one table selects the method by the static-string id
// of its name, binds the arguments in the method's way and runs it. The
// receiver's text is borrowed for the call (the caller keeps it alive; heap
// slots never move); every argument is released on every path, and every str
// result is a new value (interned when 0 or 1 byte long).
#pragma once

#include <string_view>

#include "interp/vm/calls.h"

namespace jeq::interp {

struct Str {
  // The method `method` (a StringId) of a str whose text is `text`. Ids
  // outside the table, and the six ids inside it that name no method, are
  // AttributeError "'str' object has no attribute '{}'".
  static Result<Value, RunError> call_method(std::string_view text, StringId method, ArgValues args, Vm& vm);
  // The method-call entry of a str value (interned or heap; borrowed).
  static Result<CallResult, RunError> call_attr(const Value& receiver, const AttrName& name, ArgValues args, Vm& vm);
};

}  // namespace jeq::interp
