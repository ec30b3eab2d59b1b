// Moving a move-only error out of a failed result, to hand it on.
#pragma once

#include <utility>

#include "base/result.h"

namespace jeq::interp {

template <class T, class E>
E take_error(Result<T, E>& r) {
  // The result owns its error and is not const; it is discarded after this.
  return std::move(const_cast<E&>(r.error()));
}

}  // namespace jeq::interp
