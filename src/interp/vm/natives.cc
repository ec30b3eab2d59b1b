/*
 * Keeps two independent process-wide tables, each published by a release store and read by an
 * acquire load, so a thread that sees the pointer sees the finished table.
 */
#include "interp/vm/natives.h"

#include "interp/vm/module_natives.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const Natives*> installed{nullptr};
std::atomic<const ModuleNatives*> installed_modules{nullptr};

}  // namespace

// Only the address is stored, so the object must outlive every later natives() call.
void install_natives(const Natives& natives) { installed.store(&natives, std::memory_order_release); }

const Natives& natives() {
  const Natives* n = installed.load(std::memory_order_acquire);
  if (n == nullptr) fatal("the interpreter's natives are not installed");
  return *n;
}

void install_module_natives(const ModuleNatives& modules) {
  installed_modules.store(&modules, std::memory_order_release);
}

const ModuleNatives& module_natives() {
  const ModuleNatives* m = installed_modules.load(std::memory_order_acquire);
  if (m == nullptr) fatal("the interpreter's modules are not installed");
  return *m;
}

}  // namespace jeq::interp
