/*
 * Repeats zero-timeout polls until an event, an error or the budget's end, while rest() sets the
 * time before which poll() returns 0 at once.
 */
#include "base/brief_poll.h"

#include <sched.h>
#include <time.h>

namespace jeq {
namespace {

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

}  // namespace

int BriefPoll::poll(pollfd* fds, nfds_t count) {
  const int64_t start = now_ns();
  if (start < resting_until_) return 0;
  int64_t last = start;
  for (;;) {
    const int n = ::poll(fds, count, 0);
    const int64_t now = now_ns();
    // Tested before n, so a late poll starts a rest even when it found events, and its count still
    // reaches the caller.
    if (now - last > budget_) {
      // Held up between two polls: other threads want this CPU.
      rest(now);
      return n;
    }
    if (n > 0) {
      misses_ = 0;
      next_rest_ = next_rest_ / 2 < first_rest_ ? first_rest_ : next_rest_ / 2;
      return n;
    }
    if (n < 0) return n;
    if (now - start >= budget_) {
      if (++misses_ == kMissesBeforeRest) rest(now);
      return 0;
    }
    last = now;
    sched_yield();
  }
}

bool BriefPoll::spins_next() const { return now_ns() >= resting_until_; }

void BriefPoll::rest(int64_t now) {
  misses_ = 0;
  resting_until_ = now + next_rest_;
  // With the defaults, rests last 1, 2, 4 ms and so on up to 128 ms, unless a prompt hit halves
  // the next.
  next_rest_ = next_rest_ * 2 > longest_rest_ ? longest_rest_ : next_rest_ * 2;
}

}  // namespace jeq
