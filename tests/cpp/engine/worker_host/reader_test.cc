// The reader thread over a pipe the test writes, a turn's read that polls
// briefly before it waits, the bounded channel, the caps a budget gives and
// the deadline arithmetic.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "engine/proto/event.h"
#include "engine/worker_host/frame_reader.h"
#include "support/wire_bytes.h"

namespace jeq::engine::testing {
namespace {

using namespace std::chrono_literals;

Bytes framed(const Bytes& body) {
  Bytes out{static_cast<uint8_t>(body.size()), static_cast<uint8_t>(body.size() >> 8),
            static_cast<uint8_t>(body.size() >> 16), static_cast<uint8_t>(body.size() >> 24)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes print_body(size_t text_bytes) { return ld(1, cat({vi(1, 1), ld(2, std::string(text_bytes, 't'))})); }

// A reader thread over a pipe; the test writes the worker's side and may
// claim the stream to read it itself.
class ReaderOverPipe {
 public:
  explicit ReaderOverPipe(WorkerLimitValues limits) {
    int out[2];
    int stop[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    write_end_ = Fd(out[1]);
    stop_ = Fd(stop[1]);
    wake_ = Fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    limits_->store(limits);
    stream_ = std::make_shared<FrameStream>(Fd(out[0]));
    auto [sender, receiver] = event_channel();
    receiver_.emplace(std::move(receiver));
    thread_ = std::thread([this, sender = std::move(sender), stop_read = Fd(stop[0])]() mutable {
      run_frame_reader(std::move(sender), limits_, stream_, std::move(stop_read), wake_.get());
    });
  }
  ~ReaderOverPipe() {
    receiver_.reset();
    write_end_.reset();
    stop_.reset();
    thread_.join();
  }

  void write(const Bytes& b) {
    ASSERT_EQ(::write(write_end_.get(), b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  void close_pipe() { write_end_.reset(); }

  // The next item as a line: "event <kind>", "closed", "failed <text>" or
  // "over <kind> <size> <cap>".
  std::string next() {
    auto item = receiver_->receive_until(*Deadline::after({5, 0}));
    if (!item.ok()) return item.error() == ReceiveFailure::TimedOut ? "timed out" : "disconnected";
    return line(*item);
  }

  // Claims the stream for the test's thread.
  void claim() {
    receiver_->claim();
    const uint64_t one = 1;
    ASSERT_EQ(::write(wake_.get(), &one, sizeof one), 8);
  }
  // Claims the stream without waking the reader: whether it was handed over
  // at once.
  bool claim_without_wake() { return receiver_->claim(); }
  // Gives the stream back, as a turn's end does.
  void release() { hand_back(*receiver_, *stream_, wake_.get()); }
  // While claimed: the next item the reader left, or "handed over".
  std::string next_or_hand_over() {
    auto item = receiver_->receive_or_hand_over(*Deadline::after({5, 0}));
    if (!item.ok()) return item.error() == ReceiveFailure::TimedOut ? "timed out" : "disconnected";
    return *item ? line(**item) : "handed over";
  }
  // Once handed over: the next item read on the test's thread.
  std::string read_here() {
    const Deadline deadline = *Deadline::after({5, 0});
    auto next = stream_->next(*limits_, FrameStream::Wait{&deadline, -1, -1});
    if (std::holds_alternative<FrameStream::Halt>(next)) return "halted";
    return line(std::get<ReaderItem>(next));
  }

  EventReceiver& receiver() { return *receiver_; }
  WorkerLimits& limits() { return *limits_; }

 private:
  static std::string line(const ReaderItem& item) {
    if (auto* e = std::get_if<ReaderItem::Event>(&item.item)) {
      return "event " + (e->event.kind_field() ? std::to_string(*e->event.kind_field()) : std::string("none"));
    }
    if (std::holds_alternative<ReaderItem::StreamClosed>(item.item)) return "closed";
    if (auto* f = std::get_if<ReaderItem::Failed>(&item.item)) return "failed " + f->text;
    const auto& o = std::get<ReaderItem::KindOverCap>(item.item);
    return "over " + (o.kind ? std::to_string(*o.kind) : std::string("none")) + " " + std::to_string(o.size) + " " +
           std::to_string(o.cap);
  }

  std::shared_ptr<WorkerLimits> limits_ = std::make_shared<WorkerLimits>();
  std::shared_ptr<FrameStream> stream_;
  Fd write_end_;
  Fd stop_;
  Fd wake_;
  std::optional<EventReceiver> receiver_;
  std::thread thread_;
};

constexpr WorkerLimitValues kSmall{10, 10, 10, 64, 32, 64, 40, 40, 48};

TEST(FrameReader, FramesUpToTheMaximumAndTheEndBetweenFrames) {
  ReaderOverPipe r(kSmall);
  const Bytes at_max = ld(2, cat({ld(1, "n"), ld(13, std::string(57, 'p'))}));  // FunctionCall, call cap 64
  ASSERT_EQ(at_max.size(), 64u);
  // An empty frame, a frame of exactly the maximum, both in one write.
  r.write(cat({framed({}), framed(at_max)}));
  EXPECT_EQ(r.next(), "event none");
  EXPECT_EQ(r.next(), "event 2");
  r.close_pipe();
  EXPECT_EQ(r.next(), "closed");
  EXPECT_EQ(r.next(), "disconnected");
}

TEST(FrameReader, TerminalItems) {
  const struct {
    Bytes bytes;
    std::string item;
  } cases[] = {
      {Bytes{65, 0, 0, 0}, "failed worker frame of 65 bytes exceeds request maximum of 64 bytes"},
      {Bytes{0xFF, 0xFF, 0xFF, 0xFF}, "failed worker frame of 4294967295 bytes exceeds request maximum of 64 bytes"},
      {Bytes{5, 0}, "failed worker exited during frame prefix: failed to fill whole buffer"},
      {Bytes{5, 0, 0, 0, 0x0A}, "failed worker exited during frame body: failed to fill whole buffer"},
      {framed(print_body(40)), "over 1 46 32"},
      {framed(ld(13, std::string(50, 'k'))), "over none 52 48"},
      {framed(vi(1, 3)), "failed worker event kind field 1 has invalid wire type 0"},
  };
  for (const auto& c : cases) {
    ReaderOverPipe r(kSmall);
    r.write(c.bytes);
    r.close_pipe();
    EXPECT_EQ(r.next(), c.item);
    // Nothing follows a terminal item.
    EXPECT_EQ(r.next(), "disconnected");
  }
}

TEST(FrameReader, LimitsAreReadForEveryFrame) {
  ReaderOverPipe r(worker_limits_for(EngineBudget{}));
  const Bytes frame = framed(print_body(40));
  r.write(frame);
  EXPECT_EQ(r.next(), "event 1");
  // The next run's budget applies to the next frame.
  r.limits().store(kSmall);
  r.write(frame);
  EXPECT_EQ(r.next(), "over 1 46 32");
}

TEST(FrameReader, StopEndsAReaderWhoseStreamNeverEnds) {
  ReaderOverPipe r(kSmall);
  r.write(Bytes{3, 0});  // half a prefix, and the writer stays
  // The destructor signals the stop pipe with the write end still open: a
  // hang here is the failure.
}

TEST(FrameReader, DroppedReceiverEndsAReaderBlockedOnAFullChannel) {
  ReaderOverPipe r(kSmall);
  Bytes many;
  for (size_t i = 0; i < kEventChannelCapacity + 10; ++i) {
    const Bytes f = framed({});
    many.insert(many.end(), f.begin(), f.end());
  }
  r.write(many);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(r.receiver().idle());
}

// The stream changes hands only between two frames, and bytes read ahead
// of a frame go with it, either way.
TEST(FrameReader, AClaimedStreamChangesHandsBetweenFrames) {
  ReaderOverPipe r(kSmall);
  const Bytes a = framed(print_body(3));
  const Bytes b = framed(ld(4, ld(1, "name")));  // NameLookup
  // A whole frame and the start of the next: the reader is (almost always)
  // inside the second frame when the claim comes, and finishes it first;
  // else it holds still with the frame's first bytes in the buffer.
  r.write(cat({a, Bytes(b.begin(), b.begin() + 5)}));
  EXPECT_EQ(r.next(), "event 1");
  std::this_thread::sleep_for(50ms);
  r.claim();
  std::this_thread::sleep_for(20ms);
  r.write(Bytes(b.begin() + 5, b.end()));
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string item = r.next_or_hand_over();
    if (item == "handed over") break;
    seen.push_back(item);
  }
  if (seen.empty()) seen.push_back(r.read_here());
  EXPECT_EQ(seen, std::vector<std::string>{"event 4"});
  // Now this thread reads; two frames in one write leave the second in the
  // buffer, which the reader serves once the claim is released.
  r.write(a);
  EXPECT_EQ(r.read_here(), "event 1");
  r.write(cat({b, a}));
  EXPECT_EQ(r.read_here(), "event 4");
  r.release();
  EXPECT_EQ(r.next(), "event 1");
  r.close_pipe();
  EXPECT_EQ(r.next(), "closed");
  EXPECT_EQ(r.next(), "disconnected");
}

TEST(FrameReader, AClaimTakesTheStreamOfAParkedReaderWithoutWakingIt) {
  ReaderOverPipe r(kSmall);
  const Bytes a = framed(print_body(3));
  const Bytes b = framed(ld(4, ld(1, "name")));  // NameLookup
  r.write(a);
  EXPECT_EQ(r.next(), "event 1");
  // The reader waits for its next frame with nothing read ahead: the claim
  // needs no wake, and the frames that follow are this thread's, even the
  // one the reader's wait sees arrive.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(r.claim_without_wake());
  EXPECT_EQ(r.next_or_hand_over(), "handed over");
  r.write(b);
  EXPECT_EQ(r.read_here(), "event 4");
  r.write(cat({a, b}));
  EXPECT_EQ(r.read_here(), "event 1");
  std::this_thread::sleep_for(20ms);
  // Released with a frame read ahead: the reader serves it, then the rest.
  r.release();
  EXPECT_EQ(r.next(), "event 4");
  r.write(a);
  EXPECT_EQ(r.next(), "event 1");
  // Claimed and released while parked, with nothing read: the reader
  // reads on as if nothing happened.
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(r.claim_without_wake());
  EXPECT_EQ(r.next_or_hand_over(), "handed over");
  r.release();
  r.write(b);
  EXPECT_EQ(r.next(), "event 4");
  r.close_pipe();
  EXPECT_EQ(r.next(), "closed");
}

TEST(FrameReader, AClaimOnAnEndedReaderFindsItsLastItems) {
  ReaderOverPipe r(kSmall);
  r.write(framed({}));
  r.close_pipe();
  std::this_thread::sleep_for(20ms);
  r.claim();
  EXPECT_EQ(r.next_or_hand_over(), "event none");
  EXPECT_EQ(r.next_or_hand_over(), "closed");
  EXPECT_EQ(r.next_or_hand_over(), "disconnected");
}

TEST(FrameReader, DroppedReceiverEndsAReaderThatHoldsStill) {
  ReaderOverPipe r(kSmall);
  r.claim();
  EXPECT_EQ(r.next_or_hand_over(), "handed over");
  // The destructor drops the receiver with the stream still claimed: a
  // hang here is the failure.
}

// A turn's read of the stream, polling briefly before each wait, while
// another thread acts on the pipe.
class SpinningRead {
 public:
  SpinningRead() {
    int out[2];
    int stop[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    write_end_ = Fd(out[1]);
    stop_read_ = Fd(stop[0]);
    stop_write_ = Fd(stop[1]);
    limits_.store(kSmall);
    stream_.emplace(Fd(out[0]));
  }
  ~SpinningRead() {
    if (actor_.joinable()) actor_.join();
  }

  enum class Act : uint8_t { Frame, Stop, Close };
  // After `delay`, another thread writes a frame, signals the stop pipe or
  // closes the pipe.
  void later(std::chrono::milliseconds delay, Act act) {
    actor_ = std::thread([this, delay, act] {
      std::this_thread::sleep_for(delay);
      const Bytes frame = framed(print_body(3));
      switch (act) {
        case Act::Frame: (void)!::write(write_end_.get(), frame.data(), frame.size()); break;
        case Act::Stop: (void)!::write(stop_write_.get(), "s", 1); break;
        case Act::Close: write_end_.reset(); break;
      }
    });
  }

  // The next item as a line ("event <kind>", "closed") or why the read
  // ended ("stopped", "timed out").
  std::string next(BriefPoll& spin, const Deadline& deadline) {
    auto next = stream_->next(limits_, FrameStream::Wait{&deadline, stop_read_.get(), -1, &spin});
    if (const auto* halt = std::get_if<FrameStream::Halt>(&next)) {
      return *halt == FrameStream::Halt::Stopped    ? "stopped"
             : *halt == FrameStream::Halt::TimedOut ? "timed out"
                                                    : "woken";
    }
    const ReaderItem& item = std::get<ReaderItem>(next);
    if (auto* e = std::get_if<ReaderItem::Event>(&item.item)) return "event " + std::to_string(*e->event.kind_field());
    return std::holds_alternative<ReaderItem::StreamClosed>(item.item) ? "closed" : "other";
  }

 private:
  WorkerLimits limits_;
  std::optional<FrameStream> stream_;
  Fd write_end_;
  Fd stop_read_;
  Fd stop_write_;
  std::thread actor_;
};

// What arrives while the read spins ends the spin (a spin of a minute that
// ran out would take a minute); what arrives after it reaches the blocking
// wait.
TEST(FrameReader, ASpinningReadSeesWhatTheBlockingWaitWouldSee) {
  using Act = SpinningRead::Act;
  const struct {
    std::chrono::milliseconds budget;
    std::chrono::milliseconds delay;
    Act act;
    std::string seen;
  } cases[] = {
      {60000ms, 20ms, Act::Frame, "event 1"},  // during the spin
      {1ms, 100ms, Act::Frame, "event 1"},     // after it
      {60000ms, 20ms, Act::Stop, "stopped"},  {1ms, 100ms, Act::Stop, "stopped"},
      {60000ms, 20ms, Act::Close, "closed"},  {1ms, 100ms, Act::Close, "closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen + " after " + std::to_string(c.delay.count()) + " ms, spin of " +
                 std::to_string(c.budget.count()) + " ms");
    SpinningRead r;
    BriefPoll spin(c.budget);
    r.later(c.delay, c.act);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(r.next(spin, *Deadline::after({30, 0})), c.seen);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  }
}

// A spin never outlasts the read's deadline by more than its budget: one
// that has passed is not spun for at all.
TEST(FrameReader, ASpinningReadKeepsItsDeadline) {
  SpinningRead r;
  BriefPoll long_spin(60000ms);
  EXPECT_EQ(r.next(long_spin, Deadline::now()), "timed out");
  BriefPoll short_spin(1ms);
  EXPECT_EQ(r.next(short_spin, *Deadline::after({0, 50000000})), "timed out");
}

TEST(EventChannel, CapacityDeadlineAndDisconnection) {
  auto [sender, receiver] = event_channel(2);
  EXPECT_TRUE(receiver.idle());
  ASSERT_TRUE(sender.send({ReaderItem::StreamClosed{}}));
  ASSERT_TRUE(sender.send({ReaderItem::StreamClosed{}}));
  std::atomic<bool> third{false};
  std::thread blocked([&] { third = sender.send({ReaderItem::Failed{"third"}}); });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(third.load());  // the channel is full
  ASSERT_TRUE(receiver.receive_until(*Deadline::after({1, 0})).ok());
  blocked.join();
  EXPECT_TRUE(third.load());
  ASSERT_TRUE(receiver.receive_until(*Deadline::after({1, 0})).ok());
  auto item = receiver.receive_until(*Deadline::after({1, 0}));
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(std::get<ReaderItem::Failed>(item->item).text, "third");

  const auto start = std::chrono::steady_clock::now();
  auto none = receiver.receive_until(*Deadline::after({0, 50000000}));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), ReceiveFailure::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

  sender.close();
  EXPECT_FALSE(receiver.idle());
  auto gone = receiver.receive_until(*Deadline::after({1, 0}));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), ReceiveFailure::Disconnected);
}

TEST(EventChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = event_channel(1);
  ASSERT_TRUE(sender.send({ReaderItem::StreamClosed{}}));
  std::atomic<int> result{-1};
  std::thread blocked([&] { result = sender.send({ReaderItem::StreamClosed{}}) ? 1 : 0; });
  std::this_thread::sleep_for(30ms);
  receiver.close();
  blocked.join();
  EXPECT_EQ(result.load(), 0);
}

TEST(WorkerLimits, CapsFromTheBudget) {
  const WorkerLimitValues d = worker_limits_for(EngineBudget{});
  EXPECT_EQ(d, (WorkerLimitValues{1048576, 1048576, 262144, 4292608, 1114112, 4292608, 1114112, 327680, 1114112}));
  EngineBudget wide;
  wide.max_io_call_bytes = UINT64_MAX;
  EXPECT_EQ(worker_limits_for(wide).call_cap, 268435456u);
  EXPECT_EQ(worker_limits_for(wide).frame_max, 268435456u);
  EngineBudget tiny;
  tiny.max_output_bytes = tiny.max_result_bytes = tiny.max_exception_bytes = 0;
  tiny.max_io_call_bytes = tiny.max_path_bytes = tiny.max_program_bytes = 0;
  EXPECT_EQ(worker_limits_for(tiny), (WorkerLimitValues{0, 0, 0, 65536, 65536, 65536, 65536, 65536, 65536}));
  EXPECT_EQ(WorkerLimits().load(), kInitialWorkerLimits);
}

TEST(Deadline, SumsAndTheirRange) {
  EXPECT_EQ(Deadline::add({5, 900000000}, {1, 200000000}), (Deadline{7, 100000000}));
  EXPECT_EQ(Deadline::add({0, 0}, {static_cast<uint64_t>(INT64_MAX), 999999999}),
            (Deadline{static_cast<uint64_t>(INT64_MAX), 999999999}));
  EXPECT_FALSE(Deadline::add({1, 0}, {static_cast<uint64_t>(INT64_MAX), 0}).has_value());
  EXPECT_FALSE(Deadline::add({0, 500000000}, {static_cast<uint64_t>(INT64_MAX), 500000000}).has_value());
  EXPECT_FALSE(Deadline::after({UINT64_MAX, 999999999}).has_value());
  // Far deadlines are waited for without a limit; near ones on the clock.
  EXPECT_FALSE(Deadline::after({uint64_t{1} << 40, 0})->time_point().has_value());
  EXPECT_TRUE(Deadline::after({2, 0})->time_point().has_value());
  EXPECT_TRUE(Deadline::now().passed());
  EXPECT_FALSE(Deadline::after({60, 0})->passed());
}

}  // namespace
}  // namespace jeq::engine::testing
