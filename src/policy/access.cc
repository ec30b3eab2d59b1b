/*
 * Turns stored codes back into access kinds and kinds into their names; an unknown code gives
 * nullopt, while a bad enum value ends in fatal.
 */
#include "policy/access.h"

#include "base/fatal.h"

namespace jeq::policy {

std::optional<AccessKind> access_kind_from_code(uint8_t code) {
  // The bound relies on the codes running from 0 to RenameTo without gaps: 7 passes, 8 gives
  // nullopt.
  if (code > static_cast<uint8_t>(AccessKind::RenameTo)) return std::nullopt;
  return static_cast<AccessKind>(code);
}

std::string_view access_kind_name(AccessKind k) {
  switch (k) {
    case AccessKind::Metadata: return "Metadata";
    case AccessKind::Read: return "Read";
    case AccessKind::List: return "List";
    case AccessKind::Create: return "Create";
    case AccessKind::Write: return "Write";
    case AccessKind::Delete: return "Delete";
    case AccessKind::RenameFrom: return "RenameFrom";
    case AccessKind::RenameTo: return "RenameTo";
  }
  fatal("invalid AccessKind value");
}

std::ostream& operator<<(std::ostream& os, AccessKind k) { return os << access_kind_name(k); }

}  // namespace jeq::policy
