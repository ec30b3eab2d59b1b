// Boundary ids: how the host names a class or instance of the program so
// that it can hand the very object back later.
#include <sys/random.h>

#include <cerrno>

#include "base/fatal.h"
#include "interp/heap/heap.h"

namespace jeq::interp {
namespace {

BoundaryId random_uuid() {
  BoundaryId id{};
  size_t filled = 0;
  while (filled < id.size()) {
    const ssize_t n = getrandom(id.data() + filled, id.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fatal("OS entropy source unavailable");
    filled += static_cast<size_t>(n);
  }
  id[6] = static_cast<uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<uint8_t>((id[8] & 0x3f) | 0x80);  // variant 10
  return id;
}

}  // namespace

BoundaryId Heap::boundary_uuid(HeapId id) {
  if (!is_live(id)) fatal("Heap::boundary_uuid: entry already freed");
  HeapObject& o = get(id);
  if (o.kind() == HeapKind::Instance) {
    // Few instances cross to the host: their ids are kept here rather than
    // widen every instance's slot.
    const auto [it, made] = instance_uuids_.try_emplace(id);
    if (made) it->second = random_uuid();
    boundary_ids_[it->second] = id;
    return it->second;
  }
  std::optional<BoundaryId>* slot = nullptr;
  if (ClassObject* c = o.get<ClassObject>()) slot = &c->uuid;
  if (slot == nullptr) fatal("Heap::boundary_uuid: only classes and instances carry a boundary uuid");
  if (!*slot) *slot = random_uuid();
  const BoundaryId uuid = **slot;
  boundary_ids_[uuid] = id;
  return uuid;
}

}  // namespace jeq::interp
