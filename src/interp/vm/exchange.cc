/*
 * Keeps one process-wide exchange pointer, stored with release and loaded with acquire, so a
 * thread that sees the pointer also sees the table filled in before installation.
 */
#include "interp/vm/exchange.h"

#include <atomic>

#include "base/fatal.h"

namespace jeq::interp {
namespace {

std::atomic<const HostExchange*> installed_exchange{nullptr};

}  // namespace

void install_host_exchange(const HostExchange* exchange) {
  installed_exchange.store(exchange, std::memory_order_release);
}

const HostExchange& host_exchange() {
  const HostExchange* e = installed_exchange.load(std::memory_order_acquire);
  if (e == nullptr) fatal("the interpreter's host exchange is not installed");
  return *e;
}

}  // namespace jeq::interp
