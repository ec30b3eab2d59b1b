/*
 * Keeps one process-wide pointer to the installed table; the release store pairs with the acquire
 * load, so a thread that sees the pointer also sees the rows written before it was stored.
 */
#include "interp/ops/kind_ops.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const KindOps*> installed_ops{nullptr};

}  // namespace

void install_kind_ops(const KindOps* rows) { installed_ops.store(rows, std::memory_order_release); }

const KindOps& kind_ops(HeapKind kind) {
  const KindOps* rows = installed_ops.load(std::memory_order_acquire);
  if (rows == nullptr) fatal("the interpreter's kinds are not installed");
  return rows[static_cast<size_t>(kind)];
}

}  // namespace jeq::interp
