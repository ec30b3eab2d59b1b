// The AttributeErrors that every attribute and method path shares, the
// machine's and each kind's alike.
#pragma once

#include <string>
#include <string_view>

#include "interp/value/run_error.h"

namespace jeq::interp {

// The error with the caret line of its traceback entry hidden.
RunError hidden_caret(RunError e);
// AttributeError "'{}' object has no attribute '{}'" (no_attribute_error),
// caret hidden: the refusals of method calls and of __enter__/__exit__ on
// kinds without them.
RunError no_attribute_error_for_type_name(std::string type_name, std::string_view name);
// AttributeError "type object '{}' has no attribute '{}'", caret hidden.
RunError type_attribute_error(std::string_view class_name, std::string_view name);
// AttributeError "'{}' object has no attribute '{}' and no __dict__ for
// setting new attributes".
RunError attribute_error_no_dict(std::string_view type_name, std::string_view name);
// AttributeError "module '{}' has no attribute '{}'".
RunError module_attribute_error(std::string_view module, std::string_view name);

}  // namespace jeq::interp
