// The kinds of access a protected-path check is asked about. Each kind is one
// bit of a pattern's access mask, so the codes are part of the policy digest
// and of stored decisions.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string_view>

namespace jeq::policy {

enum class AccessKind : uint8_t {
  Metadata = 0,
  Read = 1,
  List = 2,
  Create = 3,
  Write = 4,
  Delete = 5,
  RenameFrom = 6,
  RenameTo = 7,
};

inline constexpr uint16_t access_bit(AccessKind k) { return static_cast<uint16_t>(1u << static_cast<uint8_t>(k)); }

// Every kind: forbids all access.
inline constexpr uint16_t kAllAccess = 0xff;
// Create, Write, Delete, RenameFrom and RenameTo: inspection stays allowed.
inline constexpr uint16_t kMutatingAccess = 0xf8;

std::optional<AccessKind> access_kind_from_code(uint8_t code);
std::string_view access_kind_name(AccessKind k);
std::ostream& operator<<(std::ostream& os, AccessKind k);

}  // namespace jeq::policy
