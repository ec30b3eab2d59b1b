// The brief poll's answers and its rule of rests, over pipes whose state
// the test sets before each poll. (What arrives during a spin is tested
// where frames are read: tests/cpp/engine/worker_host/reader_test.cc.)
#include "base/brief_poll.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "base/fd.h"

namespace jeq {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = Fd(fds[0]);
    write_end = Fd(fds[1]);
  }
  void put() const { ASSERT_EQ(::write(write_end.get(), "x", 1), 1); }
  void take() const {
    char c;
    ASSERT_EQ(::read(read_end.get(), &c, 1), 1);
  }
  int poll(BriefPoll& spin, short* revents = nullptr) const {
    pollfd fd{read_end.get(), POLLIN, 0};
    const int n = spin.poll(&fd, 1);
    if (revents != nullptr) *revents = fd.revents;
    return n;
  }
  Fd read_end;
  Fd write_end;
};

// Spins of 200 ms (long enough that no other thread holds one up for that
// long even on a machine running a test per core, where 50 ms was seen to
// pass between two polls; short enough for a test), and rests that outlast
// the test.
BriefPoll short_spins() { return BriefPoll(200ms, 1h, 2h); }

TEST(BriefPoll, ReportsWhatIsReadyAndTheEnd) {
  Pipe p;
  BriefPoll spin = short_spins();
  short revents = 0;
  EXPECT_EQ(p.poll(spin, &revents), 0);
  p.put();
  EXPECT_EQ(p.poll(spin, &revents), 1);
  EXPECT_EQ(revents, POLLIN);
  p.take();
  p.write_end.reset();
  EXPECT_EQ(p.poll(spin, &revents), 1);
  EXPECT_EQ(revents, POLLHUP);
  // Descriptors with nothing to report, and a ready one among them.
  Pipe quiet;
  Pipe ready;
  ready.put();
  pollfd fds[3] = {{quiet.read_end.get(), POLLIN, 0}, {-1, POLLIN, 0}, {ready.read_end.get(), POLLIN, 0}};
  EXPECT_EQ(spin.poll(fds, 3), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[2].revents, POLLIN);
}

TEST(BriefPoll, ThreeSpinsInARowThatFindNothingStartARest) {
  Pipe p;
  BriefPoll spin = short_spins();
  // A spin that finds its descriptor ready starts the count again.
  const bool ready[] = {false, false, true, false, false};
  for (bool r : ready) {
    if (r) p.put();
    EXPECT_EQ(p.poll(spin), r ? 1 : 0);
    if (r) p.take();
    EXPECT_TRUE(spin.spins_next());
  }
  EXPECT_EQ(p.poll(spin), 0);
  EXPECT_FALSE(spin.spins_next());
  // While resting, a wait blocks at once even with bytes waiting: the
  // caller's blocking wait finds them.
  p.put();
  EXPECT_EQ(p.poll(spin), 0);
  EXPECT_FALSE(spin.spins_next());
}

// A spin held up between two polls for longer than its budget (here a
// nanosecond: any poll takes longer) rests at once, whatever it found.
TEST(BriefPoll, ASpinHeldUpByOtherThreadsRestsAtOnce) {
  Pipe p;
  BriefPoll spin(1ns, 1h, 2h);
  p.put();
  EXPECT_EQ(p.poll(spin), 1);
  EXPECT_FALSE(spin.spins_next());
  EXPECT_EQ(p.poll(spin), 0);
}

TEST(BriefPoll, ARestEnds) {
  Pipe p;
  BriefPoll spin(1ms, 1ns, 1ns);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.poll(spin), 0);
  p.put();
  EXPECT_EQ(p.poll(spin), 1);
}

}  // namespace
}  // namespace jeq
