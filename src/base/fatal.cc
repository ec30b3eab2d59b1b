/*
 * Builds both texts when the fault is constructed, so what() allocates nothing.
 */
#include "base/fatal.h"

namespace jeq {

InternalFault::InternalFault(std::string_view text)
    : text_(text), message_(std::string("fatal internal error: ").append(text)) {}

void fatal(std::string_view text) { throw InternalFault(text); }

}  // namespace jeq
