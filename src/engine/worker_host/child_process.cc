#include "engine/worker_host/child_process.h"
#include "base/result.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace jeq::engine {

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), reaped_(std::exchange(o.reaped_, true)), status_(o.status_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    status_ = o.status_;
  }
  return *this;
}

bool ChildProcess::exited_successfully() const { return reaped_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0; }

void ChildProcess::kill() {
  if (!reaped_) ::kill(pid_, SIGKILL);
}

void ChildProcess::wait() {
  while (!reaped_) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, 0);
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
    } else if (r < 0 && errno != EINTR) {
      // ECHILD: someone else reaped it; there is nothing left to wait for.
      reaped_ = true;
    }
  }
}

Result<bool, int> ChildProcess::poll_exit() {
  if (reaped_) return true;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return false;
    if (r == pid_) {
      reaped_ = true;
      status_ = status;
      return true;
    }
    if (errno != EINTR) return err(errno);
  }
}

struct SpawnAccess {
  static ChildProcess started(pid_t pid) {
    ChildProcess c(pid);
    c.reaped_ = false;
    return c;
  }
};

namespace {

// A descriptor numbered 3 or above: one of the standard numbers (free when
// the host closed its own standard streams) would be overwritten by the
// child's redirections before it is used.
Result<Fd, int> above_standard_streams(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return err(errno);
  return Fd(moved);
}

// A pipe (read end, write end) whose ends are both close-on-exec.
Result<std::pair<Fd, Fd>, int> cloexec_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err(errno);
  auto r = above_standard_streams(Fd(fds[0]));
  JEQ_TRY(r);
  auto w = above_standard_streams(Fd(fds[1]));
  JEQ_TRY(w);
  return std::pair<Fd, Fd>(std::move(*r), std::move(*w));
}

// posix_spawn's attribute and file-action records, destroyed on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ready = false;
  bool actions_ready = false;
  ~SpawnSetup() {
    if (attr_ready) posix_spawnattr_destroy(&attr);
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
  }
};

int prepare(SpawnSetup& s, int child_stdin, int child_stdout) {
  if (int e = posix_spawnattr_init(&s.attr)) return e;
  s.attr_ready = true;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (int e = posix_spawnattr_setsigmask(&s.attr, &none)) return e;
  if (int e = posix_spawnattr_setsigdefault(&s.attr, &all)) return e;
  if (int e = posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) return e;
  if (int e = posix_spawn_file_actions_init(&s.actions)) return e;
  s.actions_ready = true;
  if (child_stdin >= 0) {
    if (int e = posix_spawn_file_actions_adddup2(&s.actions, child_stdin, 0)) return e;
  } else if (int e = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0)) {
    return e;
  }
  if (int e = posix_spawn_file_actions_adddup2(&s.actions, child_stdout, 1)) return e;
  if (int e = posix_spawn_file_actions_addopen(&s.actions, 2, "/dev/null", O_WRONLY, 0)) return e;
  return posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
}

}  // namespace

Result<SpawnedChild, int> spawn_isolated(const std::string& path, const char* argument, ChildInput input) {
  auto out = cloexec_pipe();
  JEQ_TRY(out);
  std::optional<std::pair<Fd, Fd>> in;
  if (input == ChildInput::Pipe) {
    auto p = cloexec_pipe();
    JEQ_TRY(p);
    in = std::move(*p);
  }
  SpawnSetup setup;
  if (int e = prepare(setup, in ? in->first.get() : -1, out->second.get())) return err(e);
  char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(argument), nullptr};
  char* const envp[] = {nullptr};
  pid_t pid = -1;
  if (int e = posix_spawnp(&pid, path.c_str(), &setup.actions, &setup.attr, argv, envp)) return err(e);
  SpawnedChild child{SpawnAccess::started(pid), Fd(), std::move(out->first)};
  // The child's ends are closed here: only the child holds them now, so its
  // exit ends the host's reads and writes.
  out->second.reset();
  if (in) {
    child.stdin_pipe = std::move(in->second);
    in->first.reset();
  }
  return child;
}

}  // namespace jeq::engine
