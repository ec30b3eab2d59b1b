// Test-only: the fault hook the commits of this process hand to the engine,
// so that a test can stop or hold a commit at a named checkpoint. Nothing
// outside tests sets it; unset, a commit runs without a hook. Safe to set
// from any thread; a commit copies the hook when it starts its protocol.
#pragma once

#include <functional>

#include "commit/driver.h"

namespace jeq::runtime::commit_seam {

void set_fault_hook(commit::FaultHook hook);
void clear_fault_hook();
commit::FaultHook fault_hook();

// Runs right after a commit holds its reservation, before anything else;
// a test can end the process there, as a kill would.
void set_reservation_hook(std::function<void()> hook);
void reached_reservation();

}  // namespace jeq::runtime::commit_seam
