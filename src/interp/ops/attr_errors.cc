/*
 * Splices the given type, class or module name and the attribute name into fixed message texts and
 * returns the finished AttributeError to the caller. Errors for a type name or a type object pass
 * through hidden_caret last; the setting and module errors skip it and keep their caret setting.
 */
#include "interp/ops/attr_errors.h"

#include "interp/heap/names.h"

namespace jeq::interp {

RunError hidden_caret(RunError e) {
  // The error was taken by value, so the flag goes on this function's own copy, which is then
  // returned.
  e.raise().hide_caret = true;
  return e;
}

RunError no_attribute_error_for_type_name(std::string type_name, std::string_view name) {
  return hidden_caret(no_attribute_error(type_name, name));
}

RunError type_attribute_error(std::string_view class_name, std::string_view name) {
  return hidden_caret(exc_error(ExcType::AttributeError, "type object '" + std::string(class_name) +
                                                             "' has no attribute '" + std::string(name) + "'"));
}

RunError attribute_error_no_dict(std::string_view type_name, std::string_view name) {
  return exc_error(ExcType::AttributeError, "'" + std::string(type_name) + "' object has no attribute '" +
                                                std::string(name) + "' and no __dict__ for setting new attributes");
}

RunError module_attribute_error(std::string_view module, std::string_view name) {
  return exc_error(ExcType::AttributeError,
                   "module '" + std::string(module) + "' has no attribute '" + std::string(name) + "'");
}

}  // namespace jeq::interp
