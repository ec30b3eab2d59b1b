/*
 * Fixes a timeout as an absolute instant of CLOCK_MONOTONIC and blocks on descriptors until that
 * instant. The time left is computed afresh from the clock at each pass of the wait loop, so an
 * interrupted or early-ending ppoll neither lengthens nor shortens the whole wait. For waits on
 * condition variables the same instant is re-expressed on the steady clock.
 */
#include "engine/worker_host/deadline.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace jeq::engine {
namespace {

constexpr uint64_t kMaxDeadlineSecs = static_cast<uint64_t>(INT64_MAX);

}  // namespace

Deadline Deadline::now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Deadline{static_cast<uint64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

std::optional<Deadline> Deadline::after(interp::Duration timeout) { return add(now(), timeout); }

std::optional<Deadline> Deadline::add(Deadline from, interp::Duration timeout) {
  uint64_t secs = 0;
  if (__builtin_add_overflow(from.secs, timeout.secs, &secs)) return std::nullopt;
  uint32_t nanos = from.nanos + timeout.nanos;  // both below 10^9: no overflow
  // Carries at most one second: {5, 700000000} plus {1, 600000000} gives 6 and 1300000000, which
  // becomes {7, 300000000}.
  if (nanos >= 1000000000u) {
    nanos -= 1000000000u;
    if (__builtin_add_overflow(secs, 1u, &secs)) return std::nullopt;
  }
  if (secs > kMaxDeadlineSecs) return std::nullopt;
  return Deadline{secs, nanos};
}

interp::Duration Deadline::remaining() const {
  const Deadline n = now();
  if (n.secs > secs || (n.secs == secs && n.nanos >= nanos)) return {};
  uint64_t s = secs - n.secs;
  uint32_t ns = nanos;
  // Borrows a second when the nanoseconds would go negative: from {8, 900000000} to {10,
  // 200000000} leaves {1, 300000000}. The seconds cannot wrap below zero, since equal seconds with
  // fewer nanoseconds returned above.
  if (ns < n.nanos) {
    ns += 1000000000u;
    --s;
  }
  return interp::Duration{s, ns - n.nanos};
}

std::optional<std::chrono::steady_clock::time_point> Deadline::time_point() const {
  using std::chrono::steady_clock;
  const interp::Duration left = remaining();
  // Past a century the wait is as good as unlimited, and the clock's
  // nanosecond count could overflow.
  constexpr uint64_t kCentury = uint64_t{100} * 365 * 24 * 3600;
  if (left.secs >= kCentury) return std::nullopt;
  const auto span = std::chrono::seconds(left.secs) + std::chrono::nanoseconds(left.nanos);
  return steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(span);
}

void sleep_5ms() {
  timespec left{0, 5000000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Readiness wait_for_fd(int fd, short events, const Deadline* deadline, int stop_fd, int wake_fd, BriefPoll* spin) {
  // A negative descriptor is skipped by poll.
  pollfd fds[3] = {{fd, events, 0}, {stop_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // Any returned bit counts, including POLLHUP and POLLERR, which poll reports unasked. So Ready
  // may mean a hang-up or an error on fd, which the caller learns from its next read or write.
  auto readiness = [&] {
    if (fds[1].revents != 0) return Readiness::Stopped;
    if (fds[2].revents != 0) return Readiness::Woken;
    return Readiness::Ready;
  };
  // A deadline already passed skips the spin, and the loop then gives TimedOut without looking at
  // the descriptors.
  if (spin != nullptr && (deadline == nullptr || !deadline->passed())) {
    const int n = spin->poll(fds, 3);
    if (n > 0) return readiness();
    // An interrupted spin blocks at once.
    if (n < 0 && errno != EINTR) return Readiness::Failed;
  }
  for (;;) {
    timespec limit{};
    const timespec* timeout = nullptr;
    if (deadline != nullptr) {
      const interp::Duration left = deadline->remaining();
      if (left == interp::Duration{}) return Readiness::TimedOut;
      limit.tv_sec = left.secs > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<time_t>(left.secs);
      limit.tv_nsec = left.nanos;
      timeout = &limit;
    }
    const int n = ppoll(fds, 3, timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Readiness::Failed;
    }
    if (n == 0) continue;  // the loop head decides whether the deadline passed
    return readiness();
  }
}

void set_nonblocking(int fd) {
  // The flags are read first so that the others set on the descriptor are kept.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace jeq::engine
