// The buffer and position of an open file: loading the content the host
// sent on the first read, cutting reads from it, and moving the position
// after a write the host performed.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "interp/vm/vm.h"

namespace jeq::interp {

// Records where the position falls in the loaded buffer (kept when already
// recorded).
Result<void, RunError> populate_buffer_meta(Heap& heap, OpenFile& file);

// Serves a read request from the loaded buffer and advances the position.
Result<Value, RunError> compute_slice(Heap& heap, OpenFile& file, const ReadRequest& request);

// The position a seek moves to.
Result<int64_t, RunError> seek_target(int64_t offset, int64_t whence, int64_t position, int64_t length);

// Stores the host's answer to a file's first read (consumed) as its buffer
// and serves the read that waited for it.
Result<Value, RunError> apply_buffer_store(Vm& vm, HeapId file, Value answer);

// Advances a file by the count the host wrote; the count (borrowed) is the
// result of the write.
Result<void, RunError> apply_write_position(Vm& vm, HeapId file, const Value& answer);

}  // namespace jeq::interp
