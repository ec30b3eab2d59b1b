// Fault points for crash-path tests: a step named here fails once with an
// I/O error (EIO) instead of calling the system, so tests can prove what a
// failure at that step leaves behind. Unarmed, a check is one atomic load.
#pragma once

#include <string_view>

namespace jeq::host {

bool fault_injected(std::string_view step);

namespace testing {
// Arms `step` to fail `times` times once it was passed `skip` times.
void inject_fault(std::string_view step, int times = 1, int skip = 0);
void clear_faults();
}  // namespace testing

}  // namespace jeq::host
