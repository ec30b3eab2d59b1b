// A fresh directory under /tmp (or another base directory) for one test,
// opened as a handle, removed with everything inside when the test ends.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <string>

namespace jeq::testing {

// The node's metadata without following a link; zeros where it is missing.
inline struct stat lstat_of(const std::string& p) {
  struct stat st = {};
  ::lstat(p.c_str(), &st);
  return st;
}

class TestDir {
 public:
  explicit TestDir(const std::string& base = "/tmp") {
    std::string tmpl = base + "/jeq-host-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (p != nullptr) path_ = p;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~TestDir() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) {
      ::nftw(
          path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
          FTW_DEPTH | FTW_PHYS);
    }
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  std::string at(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Number of open descriptors of this process.
inline int open_fd_count() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// Runs `body` in a forked child without root's privileges (root hides
// permission faults): as root the child switches to nobody (65534). Returns
// the child's exit code, or -1 when it could not drop privileges.
inline int run_unprivileged(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status) == 77 ? -1 : WEXITSTATUS(status);
}

}  // namespace jeq::testing
