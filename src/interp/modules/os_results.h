// Rewrites of host answers to the os module's OS calls before the program
// sees them; the call's continuation carries the rewrite to the machine.
#pragma once

#include "base/result.h"
#include "interp/value/run_error.h"
#include "interp/value/tesk_object.h"

namespace jeq::interp {

// os.listdir: the host answers a list of str or Path items; each becomes a
// str of the text after its last "/". Anything else is the catchable
// RuntimeError "invalid return type: os.listdir requires the host to return
// a list of paths, got {}".
Result<TeskObject, RunError> listdir_names(TeskObject answer);

}  // namespace jeq::interp
