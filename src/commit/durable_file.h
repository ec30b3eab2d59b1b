// The small internal files of a commit (the plan, the journal's first bytes,
// the completion marker, a created directory's ownership marker) appear under
// their names only whole: each is written under a temporary name in the same
// directory, flushed, and then moved to its name, never replacing a node that
// holds it. A crash or power loss leaves either no file by that name or the
// whole file; at worst a temporary is left over, which readers never look at
// and the transaction directory's removal takes away.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "host/fd.h"
#include "host/io_error.h"

namespace jeq::commit {

struct DurableFileError {
  enum class Step { Create, Write, Sync, Install, SyncDirectory };
  Step step = Step::Create;
  host::IoError error;
};

// Writes and flushes the bytes under a temporary name, then moves it to
// `name`. The name is in the directory but not yet durable: flushing the
// directory is the caller's. The returned handle is positioned after the bytes.
Result<host::Fd, DurableFileError> place_durable_file(int dir, std::string_view name, ByteView bytes);

// place_durable_file, then the directory is flushed.
Result<host::Fd, DurableFileError> write_durable_file(int dir, std::string_view name, ByteView bytes);

// The temporary names of the writers above (".jeq-commit-{pid}-{n}.tmp"),
// unique per writer; never a transaction id, a slot name or an internal
// file's name.
bool is_temporary_name(std::string_view name);

}  // namespace jeq::commit
