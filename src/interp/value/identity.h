// The identity key behind id() and the hexadecimal number of default
// representations: a 128-bit number computed from the value alone, a tag in
// bits 0-4 and the payload above it.
#pragma once

#include "interp/value/value.h"

namespace jeq::interp {

using IdentityKey = unsigned __int128;

IdentityKey value_identity_key(const Value& v);

}  // namespace jeq::interp
