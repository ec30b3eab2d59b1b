/*
 * Reads values as path texts and folds them from left to right onto a base, stopping at the first
 * that is neither str nor path.
 */
#include "interp/types/path/args.h"

#include "base/result.h"
#include "interp/heap/names.h"
#include "interp/ops/step.h"
#include "interp/types/path/text.h"

namespace jeq::interp::types {

Result<std::string_view, RunError> path_segment_arg(Vm& vm, const Value& v) {
  if (auto text = str_text(v, vm.heap(), vm.interns())) return *text;
  if (v.is(ValueKind::Ref)) {
    if (const Path* p = vm.heap().get(v.as_ref()).get<Path>()) return std::string_view(p->text);
  }
  return err(exc_error(ExcType::TypeError, "expected str or Path, got " + vm.type_name_of(v)));
}

Result<std::string, RunError> path_from_segments(Vm& vm, std::string base, std::span<const Value> segments) {
  for (const Value& v : segments) {
    auto text = path_segment_arg(vm, v);
    JEQ_TRY(text);
    // Checked before the joined string is built: a base of 10 bytes and a segment of 5 are checked
    // as 15.
    JEQ_TRY(check_allocation_estimate(vm.heap(), base.size() + text->size()));
    base = path_join_two(base, *text);
  }
  return base;
}

RunError path_name_error(std::string message) { return exc_error(ExcType::ValueError, std::move(message)); }

}  // namespace jeq::interp::types
