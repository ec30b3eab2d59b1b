/*
 * Passes items between two threads through a bounded queue, and lends the sender's stream to the
 * receiver through flags under the same mutex. A claim sets claimed; the sender answers at a frame
 * boundary by setting held and waiting, or the claim sets held itself if the sender is parked. A
 * release clears claimed and wakes the sender. not_empty tells the receiver of an item, a held
 * stream or the sender's end; not_full tells the sender of room, a release or the receiver's end.
 */
#include "engine/worker_host/event_channel.h"

namespace jeq::engine {

bool EventSender::send(ReaderItem item) {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  state_->not_full.wait(lock, [&] { return !state_->receiver_open || state_->items.size() < state_->capacity; });
  if (!state_->receiver_open) return false;
  state_->items.push_back(std::move(item));
  state_->not_empty.notify_one();
  return true;
}

bool EventSender::hold_while_claimed() {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  if (!state_->claimed) return state_->receiver_open;
  state_->held = true;
  state_->not_empty.notify_one();
  state_->not_full.wait(lock, [&] { return !state_->receiver_open || !state_->claimed; });
  state_->held = false;
  return state_->receiver_open;
}

bool EventSender::park() {
  if (!state_) return false;
  std::unique_lock lock(state_->mutex);
  if (state_->claimed) {
    state_->held = true;
    state_->not_empty.notify_one();
    state_->not_full.wait(lock, [&] { return !state_->receiver_open || !state_->claimed; });
    state_->held = false;
  }
  // Set under the same lock as the test of claimed, so no claim falls between them: an earlier one
  // was waited out above, and a later one finds parked set.
  state_->parked = state_->receiver_open;
  return state_->receiver_open;
}

EventSender::Unparked EventSender::unpark() {
  if (!state_) return Unparked::ReceiverGone;
  std::unique_lock lock(state_->mutex);
  // Once parked is cleared, release() leaves held alone, and the sender clears it itself after the
  // wait below.
  state_->parked = false;
  if (!state_->receiver_open) return Unparked::ReceiverGone;
  if (!state_->claimed) return Unparked::ReadOn;
  // The claim found the sender parked and took the stream (held is set).
  state_->held = true;
  state_->not_full.wait(lock, [&] { return !state_->receiver_open || !state_->claimed; });
  state_->held = false;
  return state_->receiver_open ? Unparked::Claimed : Unparked::ReceiverGone;
}

void EventSender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_open = false;
  }
  state_->not_empty.notify_all();
  state_.reset();
}

Result<ReaderItem, ReceiveFailure> EventReceiver::receive_until(const Deadline& deadline) {
  if (!state_) return err(ReceiveFailure::Disconnected);
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return !state_->items.empty() || !state_->sender_open; };
  if (auto until = deadline.time_point()) {
    if (!state_->not_empty.wait_until(lock, *until, ready)) return err(ReceiveFailure::TimedOut);
  } else {
    state_->not_empty.wait(lock, ready);
  }
  // Items are looked at before the disconnection, so what a closed sender left is still delivered;
  // an empty queue here means the sender is gone.
  if (state_->items.empty()) return err(ReceiveFailure::Disconnected);
  ReaderItem item = std::move(state_->items.front());
  state_->items.pop_front();
  state_->not_full.notify_one();
  return item;
}

bool EventReceiver::claim() {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  state_->claimed = true;
  if (state_->parked) state_->held = true;
  // Also true when a new claim comes before the sender woke from the last release: held is still
  // set, and the sender's wait goes on because claimed is set again.
  return state_->held;
}

Result<std::optional<ReaderItem>, ReceiveFailure> EventReceiver::receive_or_hand_over(const Deadline& deadline) {
  if (!state_) return err(ReceiveFailure::Disconnected);
  std::unique_lock lock(state_->mutex);
  auto ready = [&] { return !state_->items.empty() || !state_->sender_open || state_->held; };
  if (auto until = deadline.time_point()) {
    if (!state_->not_empty.wait_until(lock, *until, ready)) return err(ReceiveFailure::TimedOut);
  } else {
    state_->not_empty.wait(lock, ready);
  }
  // The queue is drained before the stream changes hands, which keeps the frames in order: with
  // two items queued and held set, two calls return items and the third returns none.
  if (state_->items.empty()) {
    if (state_->held) return std::optional<ReaderItem>();
    return err(ReceiveFailure::Disconnected);
  }
  ReaderItem item = std::move(state_->items.front());
  state_->items.pop_front();
  state_->not_full.notify_one();
  return std::optional<ReaderItem>(std::move(item));
}

void EventReceiver::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->claimed = false;
    // A parked sender never held still itself: nothing else clears it.
    if (state_->parked) state_->held = false;
  }
  state_->not_full.notify_all();
}

bool EventReceiver::idle() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->items.empty() && state_->sender_open;
}

void EventReceiver::close() {
  if (!state_) return;
  // Declared outside the locked block so that the dropped items are destroyed after the mutex is
  // released and the sender has been notified.
  std::deque<ReaderItem> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_open = false;
    dropped.swap(state_->items);
  }
  state_->not_full.notify_all();
  state_.reset();
}

std::pair<EventSender, EventReceiver> event_channel(size_t capacity) {
  auto state = std::make_shared<detail::ChannelState>();
  state->capacity = capacity;
  // Both ends own the state jointly, so the mutex and condition variables outlive whichever end
  // closes first.
  return {EventSender(state), EventReceiver(state)};
}

}  // namespace jeq::engine
