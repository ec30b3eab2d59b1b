// An owned file descriptor (the base layer's), and directory handles that
// several holders keep, shared through SharedFd.
#pragma once

#include <memory>

#include "base/fd.h"

namespace jeq::host {

using Fd = jeq::Fd;
using SharedFd = std::shared_ptr<const Fd>;

inline SharedFd share(Fd fd) { return std::make_shared<const Fd>(std::move(fd)); }

}  // namespace jeq::host
