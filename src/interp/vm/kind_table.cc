/*
 * Publishes the installed rows through one atomic pointer; release and acquire make the finished
 * rows visible to a thread that sees it.
 */
#include "interp/vm/kind_table.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const KindMachine*> installed_machine{nullptr};

}  // namespace

void install_kind_table(const KindMachine* rows) { installed_machine.store(rows, std::memory_order_release); }

const KindMachine& kind_table(HeapKind kind) {
  const KindMachine* rows = installed_machine.load(std::memory_order_acquire);
  if (rows == nullptr) fatal("the interpreter's kinds are not installed");
  // Unchecked index: rows follow the enum's order.
  return rows[static_cast<size_t>(kind)];
}

}  // namespace jeq::interp
