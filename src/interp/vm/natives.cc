#include "interp/vm/natives.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const Natives*> installed{nullptr};

}  // namespace

void install_natives(const Natives& natives) { installed.store(&natives, std::memory_order_release); }

const Natives& natives() {
  const Natives* n = installed.load(std::memory_order_acquire);
  if (n == nullptr) fatal("the interpreter's natives are not installed");
  return *n;
}

}  // namespace jeq::interp
