/*
 * Closes a held descriptor once, leaving -1 so a repeated reset does nothing.
 */
#include "base/fd.h"

#include <unistd.h>

namespace jeq {

void Fd::reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace jeq
