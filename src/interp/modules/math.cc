// math: its functions, then the five float constants.
#include <bit>
#include <cstdint>
#include <limits>

#include "interp/modules/table.h"

namespace jeq::interp::modules {

ModuleTable math_table() {
  ModuleTable t(StaticString::Math);
  t.functions(ModuleKind::Math)
      .value("pi", Value::floating(3.141592653589793))
      .value("e", Value::floating(2.718281828459045))
      .value("tau", Value::floating(6.283185307179586))
      .value("inf", Value::floating(std::numeric_limits<double>::infinity()))
      // The quiet NaN with only the top fraction bit set, whatever the
      // platform's default NaN carries.
      .value("nan", Value::floating(std::bit_cast<double>(uint64_t{0x7ff8000000000000})));
  return t;
}

}  // namespace jeq::interp::modules
