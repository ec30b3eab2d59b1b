/*
 * Maps each reason for refusing a pattern or thresholds to a fixed name, which the stream operator
 * prints as it stands.
 */
#include "policy/error.h"

#include "base/fatal.h"

namespace jeq::policy {

std::string_view policy_error_name(PolicyError e) {
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new one; only a value outside those listed reaches fatal.
  switch (e) {
    case PolicyError::Empty: return "Empty";
    case PolicyError::Absolute: return "Absolute";
    case PolicyError::Backslash: return "Backslash";
    case PolicyError::NulByte: return "NulByte";
    case PolicyError::ParentComponent: return "ParentComponent";
    case PolicyError::InvalidGlobstar: return "InvalidGlobstar";
    case PolicyError::UnsupportedMetacharacter: return "UnsupportedMetacharacter";
    case PolicyError::TouchedPathThreshold: return "TouchedPathThreshold";
    case PolicyError::ChangedByteThreshold: return "ChangedByteThreshold";
    case PolicyError::DeleteThreshold: return "DeleteThreshold";
    case PolicyError::DeleteRatio: return "DeleteRatio";
  }
  fatal("invalid PolicyError value");
}

std::ostream& operator<<(std::ostream& os, PolicyError e) { return os << policy_error_name(e); }

}  // namespace jeq::policy
