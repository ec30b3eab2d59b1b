// Starting a worker executable in isolation, and the child process record.
//
// The child gets exactly three descriptors: standard input (the request pipe,
// or /dev/null), standard output (a pipe to the host) and standard error
// (/dev/null). Every other descriptor is closed in the child, even one some
// other code opened without close-on-exec, so a worker never holds workspace
// or data-directory handles, file locks, or other workers' pipes. It starts
// with an empty environment, an empty signal mask and default signal
// dispositions, in the host's working directory; a bare name is looked up
// on the host's PATH. The host's ends of the pipes are close-on-exec.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/fd.h"
#include "base/result.h"

namespace jeq::engine {

// A started child that has not necessarily exited. Kill and wait work on
// the process id only until the child is reaped, so a recycled id is never
// signalled. Used by one thread at a time.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still unreaped is killed and reaped.
  ~ChildProcess() { kill_and_reap(); }

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  // The wait status, once reaped.
  int status() const { return status_; }
  bool exited_successfully() const;

  // SIGKILL unless reaped; errors are ignored.
  void kill();
  // Blocks until the child has exited; errors are ignored.
  void wait();
  void kill_and_reap() {
    kill();
    wait();
  }
  // Reaps the child if it has exited: true once reaped, false while it
  // runs; the error number when the check itself fails.
  Result<bool, int> poll_exit();

 private:
  pid_t pid_ = -1;
  bool reaped_ = true;
  int status_ = 0;
  friend struct SpawnAccess;
};

struct SpawnedChild {
  ChildProcess process;
  Fd stdin_pipe;   // the host's write end; invalid with /dev/null as input
  Fd stdout_pipe;  // the host's read end
};

enum class ChildInput : uint8_t { Pipe, DevNull };

// Starts `path` with the one argument `argument`; the error number on failure.
Result<SpawnedChild, int> spawn_isolated(const std::string& path, const char* argument, ChildInput input);

}  // namespace jeq::engine
