// What the process may do to a node: beyond its permission bits (a
// capability), and by them.
#pragma once

#include <sys/stat.h>

namespace jeq::host {

// Whether the effective capability set holds CAP_DAC_OVERRIDE, which lets
// the process write into and search directories whose mode denies it (root
// normally holds it). An unanswerable question counts as "no".
bool may_override_directory_permissions();

// Whether the effective capability set holds CAP_FOWNER, which lets the
// process act as the owner of any node: change its mode, move it out of a
// sticky directory. An unanswerable question counts as "no".
bool may_override_ownership();

// The access the process has to the node open as `fd` (any handle, a path
// handle too), `st` being its metadata: the subset of R_OK, W_OK and X_OK
// the kernel grants under the effective ids, access control lists included
// where the kernel can say.
int granted_access(int fd, const struct stat& st);

}  // namespace jeq::host
