// pathlib paths and open files as receivers of method calls, and the open()
// builtin. Pure path methods answer at once; every method that needs the
// file system ends the call with an OS call, which the host answers against
// the workspace. Every argument is checked before a request is made, so a
// refused call never reaches the host. Each entry consumes its pack.
#pragma once

#include "base/result.h"
#include "interp/types/kind_rows.h"
#include "interp/vm/calls.h"

namespace jeq::interp::types {

// Fills the open file's rows: the continuations after the host answered a
// read or a write.
void file_rows(KindRows& rows);

// Path.<name>(...) on the path `path`.
Result<CallResult, RunError> path_call_attr(Vm& vm, HeapId path, const AttrName& name, ArgValues args);
// <file>.<name>(...) on the open file `file`.
Result<CallResult, RunError> open_file_call_attr(Vm& vm, HeapId file, const AttrName& name, ArgValues args);
// open(file, mode, ...): the request that asks the host to open the file.
Result<CallResult, RunError> builtin_open(Vm& vm, ArgValues args);

// A computed value as a call's result.
inline Result<CallResult, RunError> value_result(Result<Value, RunError> v) {
  JEQ_TRY(v);
  return CallResult(call::Value{*v});
}

// The only positional value of a pack (owned by the caller from here); any
// other pack is released and refused with the exact-count error counting
// positional values.
Result<Value, RunError> exactly_one_arg(Heap& heap, ArgValues& args, std::string_view name);

// Closes a file: its buffer goes; later reads and writes are refused.
// Closing a closed file does nothing.
void close_open_file(Heap& heap, OpenFile& file);

}  // namespace jeq::interp::types
