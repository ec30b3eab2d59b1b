// The bounded channel between a worker's reader thread and the thread that
// runs the worker's turn: 64 items, one sender (the reader) and one receiver
// (the WorkerProcess). A full channel blocks the sender; the receiver waits
// until an absolute deadline. Dropping either end disconnects the channel:
// the sender's next hand-over fails once the receiver is gone (and the items
// still waiting are dropped), and the receiver sees the disconnection once it
// has taken every item the sender left. Each end is used by one thread.
//
// The channel also hands the stream the sender reads over to the receiver
// and back: the receiver claims it, the sender holds still at its next
// frame boundary (after the items it read before are in the channel), and
// the receiver, having taken those, reads the stream itself until it
// releases the claim. Only one of them reads the stream at any time. A
// sender that waits for the next frame with nothing read ahead is parked:
// a claim then takes the stream at once, without waiting for the sender to
// wake (on an idle CPU, a wake-up costs more than the rest of a short
// turn), and the sender, once its wait ends, reads nothing until the
// release.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/result.h"
#include "engine/proto/frame.h"
#include "engine/worker_host/deadline.h"

namespace jeq::engine {

inline constexpr size_t kEventChannelCapacity = 64;

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<ReaderItem> items;
  size_t capacity = kEventChannelCapacity;
  bool sender_open = true;
  bool receiver_open = true;
  bool claimed = false;  // the receiver asks for the stream
  bool held = false;     // the sender holds still: the stream is the receiver's
  bool parked = false;   // the sender waits for a frame with nothing read ahead
};
}  // namespace detail

class EventSender {
 public:
  explicit EventSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  EventSender(EventSender&&) noexcept = default;
  EventSender& operator=(EventSender&&) noexcept = delete;
  ~EventSender() { close(); }

  // Hands an item over, waiting while the channel is full; false (the item
  // dropped) when the receiver is gone.
  bool send(ReaderItem item);
  // Between two frames: while the receiver claims the stream, waits; false
  // when the receiver is gone (the sender then ends).
  bool hold_while_claimed();
  // Between two frames, with nothing read ahead, before waiting for the
  // next frame: as hold_while_claimed, then parks the sender, so that a
  // claim takes the stream at once.
  bool park();
  enum class Unparked : uint8_t { ReadOn, Claimed, ReceiverGone };
  // After that wait: ReadOn, or Claimed when a claim took the stream
  // meanwhile (the sender has then held still until its release and must
  // look at the stream afresh: what its wait saw may have been read), or
  // ReceiverGone (the sender then ends).
  Unparked unpark();
  void close();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

enum class ReceiveFailure : uint8_t { TimedOut, Disconnected };

class EventReceiver {
 public:
  explicit EventReceiver(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = delete;
  ~EventReceiver() { close(); }

  // The next item, waiting until `deadline`.
  Result<ReaderItem, ReceiveFailure> receive_until(const Deadline& deadline);

  // Asks the sender for its stream. True when the stream is the receiver's
  // at once (the sender is parked); otherwise wake the sender so that it
  // sees the claim.
  bool claim();
  // The next item the sender left, or none once it holds still and the
  // stream is the receiver's; waiting until `deadline`.
  Result<std::optional<ReaderItem>, ReceiveFailure> receive_or_hand_over(const Deadline& deadline);
  // Gives the stream back: the sender reads on.
  void release();
  // No item waits and the sender is still there.
  bool idle() const;
  void close();

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

std::pair<EventSender, EventReceiver> event_channel(size_t capacity = kEventChannelCapacity);

}  // namespace jeq::engine
