// bytes.decode: binds encoding and errors and decodes through the codecs.
#include "interp/types/bytes/bytes_parts.h"

namespace jeq::interp::bytes_impl {

Result<Value, RunError> decode(Vm& vm, std::string_view data, ArgValues args) {
  (void)data;
  release_args(vm.heap(), args);
  return err(RunError::internal("not built yet: bytes.decode"));
}

}  // namespace jeq::interp::bytes_impl
