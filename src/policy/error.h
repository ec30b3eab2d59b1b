// Why a protected-path pattern or a set of thresholds was refused. Shown by
// the kind's name.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

namespace jeq::policy {

enum class PolicyError : uint8_t {
  Empty = 0,
  Absolute = 1,
  Backslash = 2,
  NulByte = 3,
  ParentComponent = 4,
  InvalidGlobstar = 5,
  UnsupportedMetacharacter = 6,
  TouchedPathThreshold = 7,
  ChangedByteThreshold = 8,
  DeleteThreshold = 9,
  DeleteRatio = 10,
};

std::string_view policy_error_name(PolicyError e);
std::ostream& operator<<(std::ostream& os, PolicyError e);

}  // namespace jeq::policy
