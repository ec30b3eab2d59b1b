// What the process may do beyond a file's permission bits.
#pragma once

namespace jeq::host {

// Whether the effective capability set holds CAP_DAC_OVERRIDE, which lets
// the process write into and search directories whose mode denies it (root
// normally holds it). An unanswerable question counts as "no".
bool may_override_directory_permissions();

}  // namespace jeq::host
