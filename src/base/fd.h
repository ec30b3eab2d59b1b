// An owned file descriptor, closed when the owner lets go. Every descriptor
// the project opens is close-on-exec, so that no child process it starts
// inherits one by accident.
#pragma once

#include <utility>

namespace jeq {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closing never reports an error: the descriptor is gone either way.
  void reset();

 private:
  int fd_ = -1;
};

}  // namespace jeq
