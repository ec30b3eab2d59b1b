// The conversions a native callable applies to its bound values, with
// CPython's wording: the type of a value as argument messages name it, str
// arguments, 32-bit int arguments through __index__, and the type errors
// of positional and keyword arguments. Every conversion consumes the value
// it is given: converted, stored or released, never leaked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// The type of a value in argument messages: every builtin value (types,
// exception classes, functions) is builtin_function_or_method, module
// functions are functions, heap values their kind's type.
Type value_type(const Value& v, Heap& heap);
// "None" for None, else the type's name ("object" when it has none).
std::string display_type_name(const Value& v, Heap& heap, const Interns& interns);

// A str value (interned or heap) with the reference it owns.
class StrArg {
 public:
  // The value as a StrArg (its reference moves in); any other value is
  // released and gives none.
  static std::optional<StrArg> from_value(Value v, Heap& heap);

  StrArg(StrArg&& o) noexcept : value_(o.value_), heap_(o.heap_) { o.heap_ = nullptr; }
  StrArg& operator=(StrArg&&) = delete;
  StrArg(const StrArg&) = delete;
  ~StrArg();

  const Value& value() const { return value_; }
  std::string_view text(const Interns& interns) const;

 private:
  StrArg(Value v, Heap& heap) : value_(v), heap_(&heap) {}
  Value value_;
  Heap* heap_;
};

// Where an argument came from, for its type error.
struct ArgLocation {
  struct Unnamed {};
  struct Position {
    std::string_view function;
    size_t position;  // from 1
  };
  struct Keyword {
    std::string_view function;
    std::string_view keyword;
  };
  std::variant<Unnamed, Position, Keyword> at = Unnamed{};
};

// TypeError "expected str, not {}".
RunError expected_type_error(std::string_view type_name);
// TypeError "{}() argument {} must be {}, not {}".
RunError arg_type_error_pos(std::string_view function, size_t position, std::string_view expected,
                            std::string_view type_name);
// TypeError "{}() argument '{}' must be {}, not {}".
RunError arg_type_error_kw(std::string_view function, std::string_view keyword, std::string_view expected,
                           std::string_view type_name);

// A 32-bit int from a value (consumed) through __index__: the number, none
// when the value is no integer, or the OverflowError of a value outside
// the range ("signed integer is less than minimum", "... greater than
// maximum", "Python int too large to convert to C long" for any big int).
Result<std::optional<int32_t>, RunError> int_arg_to_i32(Vm& vm, Value v);
// int_arg_to_i32 into `out`; a value that is no integer (None included) is
// the location's type error.
Result<void, RunError> opt_int_arg(Vm& vm, Value v, std::optional<int32_t>& out, const ArgLocation& where);
// How an argument is named in its type error.
using ArgOrigin = ArgLocation;
// A passed str argument (consumed): the StrArg holding it, or, for any other
// value (None included), the origin's type error after the value is released.
// An omitted argument's default is the caller's.
Result<StrArg, RunError> opt_str_or_default_arg(Vm& vm, Value v, const ArgOrigin& origin);
// The same into `out`.
Result<void, RunError> opt_str_arg(Vm& vm, Value v, std::optional<StrArg>& out, const ArgLocation& where);

}  // namespace jeq::interp
