// The steps that every start and resume of a run share; used only by the
// machine's own run and resume code.
#pragma once

#include <memory>

#include "interp/vm/run.h"

namespace jeq::interp {

// A paused run taken apart, with its machine restored from the snapshot.
struct Resumed {
  std::unique_ptr<Heap> heap;
  std::unique_ptr<CompiledProgram> program;
  std::unique_ptr<Vm> vm;
};
Resumed resume_parts(RunProgress& progress, PrintWriter& print);

// The closing steps: the loop's result becomes the next progress; a pause
// keeps the machine's state in a snapshot, a finished run frees it all.
RunProgress finish(std::unique_ptr<Vm> vm, LoopResult r, std::unique_ptr<Heap> heap,
                   std::unique_ptr<CompiledProgram> program);

// A host's exception raised in the program: its traceback is dropped.
RunError from_host_exception(TeskException x);

}  // namespace jeq::interp
