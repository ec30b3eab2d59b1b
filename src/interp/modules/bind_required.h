// The binding step the module functions share: the pack bound to the
// record, then the missing-argument error of the first required parameter
// left empty, then the keyword error the binder deferred.
#pragma once

#include "base/result.h"
#include "interp/args/bind.h"
#include "interp/vm/vm.h"

namespace jeq::interp::modules {

template <size_t N>
Result<void, RunError> bind_required(Vm& vm, BoundArgs<N>& bound, ArgValues args, size_t required) {
  JEQ_TRY(bind_native_args(bound, std::move(args), vm.interns()));
  for (size_t i = 0; i < required; ++i) {
    if (!bound.peek(i)) return err(report_missing_args(bound.signature(), i));
  }
  if (auto deferred = bound.take_deferred()) return err(std::move(*deferred));
  return {};
}

}  // namespace jeq::interp::modules
