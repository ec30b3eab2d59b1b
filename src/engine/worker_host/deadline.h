// Deadlines of the worker host: instants of the monotonic clock, whole
// seconds and nanoseconds. Every wait of the host on a worker (for an event,
// for room in its request pipe, for its version output) ends at one, so a
// worker that stops reading or writing can never hang the host. Plain
// values; any thread may use them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "base/brief_poll.h"
#include "interp/heap/resource.h"

namespace jeq::engine {

struct Deadline {
  uint64_t secs = 0;
  uint32_t nanos = 0;

  static Deadline now();
  // now + `timeout`, or none when the seconds of the sum would pass 2^63 - 1.
  static std::optional<Deadline> after(interp::Duration timeout);
  // The sum `from` + `timeout`, or none as above.
  static std::optional<Deadline> add(Deadline from, interp::Duration timeout);

  // What is left until the deadline; zero once it has passed.
  interp::Duration remaining() const;
  bool passed() const { return remaining() == interp::Duration{}; }
  // The deadline on the steady clock, or none beyond that clock's range
  // (a wait until then is a wait without limit).
  std::optional<std::chrono::steady_clock::time_point> time_point() const;

  friend bool operator==(const Deadline&, const Deadline&) = default;
};

// Sleeps 5 milliseconds; an interrupted sleep resumes for the rest.
void sleep_5ms();

// Waits until `fd` has `events` or the deadline passes (or, with a stop
// descriptor >= 0, until that one is readable; with a wake descriptor >= 0,
// likewise). Stopped goes before Woken, and Woken before Ready, when more
// than one holds. Interrupted waits resume. With `spin`, the wait polls
// all three briefly before it blocks.
enum class Readiness : uint8_t { Ready, Stopped, Woken, TimedOut, Failed };
Readiness wait_for_fd(int fd, short events, const Deadline* deadline, int stop_fd = -1, int wake_fd = -1,
                      BriefPoll* spin = nullptr);

// Makes reads and writes of `fd` return at once instead of blocking, so
// that every wait happens in wait_for_fd.
void set_nonblocking(int fd);

}  // namespace jeq::engine
