// A short wait by polling, for a caller about to block on descriptors.
//
// The host and its worker answer each other through pipes: each sleeps in a
// read while the other computes its next frame, often for only a few
// microseconds. On a lightly loaded machine each of those sleeps costs more
// than the work around it: the scheduler's switch both ways and, on an
// otherwise idle CPU, its exit from idle. Polling for the answer a little
// while before sleeping spares both when the answer is near.
//
// What keeps the spin cheap where it does not pay:
//   - it is bounded by a budget of microseconds;
//   - between two polls it yields the CPU, so that the other side of the
//     pipe, or any runnable thread, runs first on a shared CPU;
//   - it adapts. A spin that finds nothing, three times in a row (the other
//     side is computing), or that is held up between two polls for longer
//     than its budget (the CPU runs other threads: a yield may give it away
//     for a whole time slice, where a sleeping reader would be woken at
//     once), starts a rest: for a while every wait blocks at once. Each rest
//     lasts twice the one before, up to a limit; a spin that finds its
//     descriptor ready without delay halves the next one. Under steady
//     contention the spin thus costs at most one time slice per longest
//     rest.
//
// The caller polls the same descriptors it then blocks on (its stop and
// wake descriptors too), so that whatever ends its blocking wait ends the
// spin as well. One owner: a BriefPoll moves between threads only where
// the owner hands over what it guards.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>

namespace jeq {

class BriefPoll {
 public:
  using Nanos = std::chrono::nanoseconds;
  static constexpr Nanos kDefaultBudget = std::chrono::microseconds(50);
  static constexpr uint32_t kMissesBeforeRest = 3;
  static constexpr Nanos kFirstRest = std::chrono::milliseconds(1);
  static constexpr Nanos kLongestRest = std::chrono::milliseconds(128);

  explicit BriefPoll(Nanos budget = kDefaultBudget, Nanos first_rest = kFirstRest, Nanos longest_rest = kLongestRest)
      : budget_(budget.count()),
        first_rest_(first_rest.count()),
        longest_rest_(longest_rest.count()),
        next_rest_(first_rest_) {}

  // Polls `fds` as poll(2) does with a zero timeout, yielding between polls,
  // until one of them has an event or the spin ends (the budget spent, the
  // CPU taken by others, or a rest). poll(2)'s count: above 0 with each
  // `revents` set; 0 when the caller is to block; -1 with errno when a poll
  // failed.
  int poll(pollfd* fds, nfds_t count);

  // Whether the next call spins (false while resting).
  bool spins_next() const;

 private:
  void rest(int64_t now);

  int64_t budget_;
  int64_t first_rest_;
  int64_t longest_rest_;
  int64_t next_rest_;          // the length of the next rest
  int64_t resting_until_ = 0;  // on the monotonic clock, in nanoseconds
  uint32_t misses_ = 0;        // spins in a row that found nothing
};

}  // namespace jeq
