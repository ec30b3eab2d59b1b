// Runs one str or bytes method on a machine made here, with the heap's
// limits, for tests that need a prepared tracker (a passed deadline).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interp/builtins/builtins.h"
#include "interp/compile/program.h"
#include "interp/heap/test_util.h"
#include "interp/modules/modules.h"
#include "interp/types/bytes/bytes_methods.h"
#include "interp/types/str/str_methods.h"
#include "interp/vm/vm.h"

namespace jeq::interp::testing {

class MethodRunner {
 public:
  explicit MethodRunner(ResourceTracker tracker) : heap_(std::move(tracker)) {
    install_builtins();
    install_modules();
    program_.emplace(std::move(*CompiledProgram::compile("x = 1\n", "t.py", {})));
    vm_.emplace(*program_, heap_, testing::values(heap_, std::vector<Value>(program_->global_count)));
  }
  Result<Value, RunError> call(std::string_view text, StaticString m, ArgValues args) {
    return Str::call_method(text, id_of(m), std::move(args), *vm_);
  }
  Result<Value, RunError> call_bytes(std::string_view data, StaticString m, ArgValues args) {
    return Bytes::call_method(data, id_of(m), std::move(args), *vm_);
  }
  // How a call ended: "ok" (its result released), or the exception's name,
  // "uncatchable " first when it cannot be caught.
  std::string outcome(Result<Value, RunError> r) {
    if (r.ok()) {
      heap_.release(*r);
      return "ok";
    }
    const bool uncatchable = r.error().kind() == RunErrorKind::UncatchableExc;
    return std::string(uncatchable ? "uncatchable " : "") + std::string(exc_type_name(r.error().raise().exc.exc_type));
  }
  Heap& heap() { return heap_; }
  Vm& vm() { return *vm_; }

 private:
  Heap heap_;
  std::optional<CompiledProgram> program_;
  std::optional<Vm> vm_;
};

// A tracker whose time limit has already passed.
inline ResourceTracker deadline_passed() {
  ResourceTracker passed;
  passed.time_limit = Duration{0, 1};
  passed.time_used_total = Duration{1, 0};
  return passed;
}

}  // namespace jeq::interp::testing
