// The worker's ends of its two pipes: request frames from standard input,
// event frames to standard output. Both block: the worker has nothing else
// to do while it waits for the host.
#pragma once

#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/result.h"

namespace jeq::worker {

// The body of the next request frame, none at the end of the input between
// two frames, or the failure's text (a broken read, a frame ending early,
// a frame over the 2^28-byte maximum).
Result<std::optional<Bytes>, std::string> read_frame(int fd);

// Writes all of `bytes`; false when the host is gone.
bool write_all(int fd, ByteView bytes);

}  // namespace jeq::worker
