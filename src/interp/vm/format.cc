/*
 * Renders one formatted field, either by direct conversion or through a formatter function kept in
 * a process-wide atomic pointer.
 */
#include "interp/vm/format.h"

#include <atomic>

#include "base/fatal.h"
#include "interp/vm/vm.h"

namespace jeq::interp {
namespace {

std::atomic<SpecFormatter> installed_spec_formatter{nullptr};

}  // namespace

void install_spec_formatter(SpecFormatter formatter) {
  installed_spec_formatter.store(formatter, std::memory_order_release);
}

Result<Value, RunError> format_field(Vm& vm, const Value& v, std::optional<Value> spec, uint8_t conversion,
                                     bool static_spec) {
  // Returning before the pointer is loaded lets fields without a spec work even when no formatter
  // has been installed.
  if (!spec) return converted_field(text_env(vm), v, conversion);
  const SpecFormatter formatter = installed_spec_formatter.load(std::memory_order_acquire);
  if (formatter == nullptr) fatal("the interpreter's spec formatter is not installed");
  return formatter(vm, v, *spec, conversion, static_spec);
}

}  // namespace jeq::interp
