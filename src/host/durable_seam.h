// A test seam over the calls that decide what a power loss leaves on disk:
// creating, writing, linking, renaming and removing names, changing modes,
// and flushing. Every such call of the host layer reports itself to the
// installed observer, which may let it run, fail it as a dead process would,
// or carry it out itself. Tests use it to record a protocol's calls and to
// rebuild the states a power loss may leave at each of them. Unset, a call
// pays one atomic load.
//
// One observer serves the whole process: it is installed before the calls it
// watches start and removed after they ended, and it must itself be safe for
// the threads that may reach it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace jeq::host::seam {

enum class DurableOp {
  Create,           // a new regular file `dir`/`name`, opened as `fd` once made
  Write,            // `size` bytes at `data` written to `fd`
  Chmod,            // permission bits of `fd` set to `mode`
  Mkdir,            // a new directory `dir`/`name` with `mode`
  Symlink,          // a new link `dir`/`name` whose target is `data`
  Link,             // another name `to_dir`/`to_name` for `dir`/`name`
  Rename,           // `dir`/`name` moved to `to_dir`/`to_name`
  Unlink,           // the non-directory `dir`/`name` removed
  RemoveDirectory,  // the empty directory `dir`/`name` removed
  Sync,             // `fd`'s data, metadata and (for a directory) entries flushed
};

// `name` and `to_name` are single components beneath `dir` and `to_dir`.
struct DurableCall {
  DurableOp op = DurableOp::Sync;
  int dir = -1;
  std::string_view name;
  int to_dir = -1;
  std::string_view to_name;
  int fd = -1;
  const void* data = nullptr;
  size_t size = 0;
  mode_t mode = 0;
};

enum class Verdict {
  Proceed,  // make the call
  Fail,     // fail it with an I/O error (EIO) without making it
  Done,     // the observer made it (or an equivalent); report success
};

class DurableObserver {
 public:
  virtual ~DurableObserver() = default;
  virtual Verdict before(const DurableCall& call) = 0;
  // After a call that succeeded or that the observer made; a Create carries
  // the new file's descriptor in `fd`.
  virtual void after(const DurableCall& call) = 0;
};

// Null removes the observer.
void set_durable_observer(DurableObserver* observer);
DurableObserver* durable_observer();

}  // namespace jeq::host::seam
