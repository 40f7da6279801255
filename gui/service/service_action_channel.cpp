/*
 * Both ends share one Slot through a shared_ptr, and each operation locks its mutex. The sender
 * stores at most one result, marks it sent, and then releases itself. Each end marks itself gone
 * when it is released by a move-assign, destruction or a send. The other side can then tell a
 * sender that ended silently from one that is still working.
 */
#include "gui/service/service_action_channel.hpp"

#include <condition_variable>
#include <mutex>

namespace eovanti::gui {

namespace service_channel_detail {

struct Slot {
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<ServiceActionResult> result;
  // Set by every send, even one that found the receiver gone, so that sender_gone never reports a
  // sender that did send.
  bool sent = false;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace service_channel_detail

std::pair<ServiceActionSender, ServiceActionReceiver> make_service_action_channel() {
  auto slot = std::make_shared<service_channel_detail::Slot>();
  return {ServiceActionSender(slot), ServiceActionReceiver(slot)};
}

ServiceActionSender& ServiceActionSender::operator=(ServiceActionSender&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ServiceActionSender::~ServiceActionSender() { release(); }

void ServiceActionSender::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->sender_alive = false;
  }
  // Notified after the unlock. A receive_for that waits for either a result or the sender's end
  // wakes here, which covers both a plain release and the release that follows each send.
  slot_->arrived.notify_all();
  slot_.reset();
}

bool ServiceActionSender::send(ServiceActionResult result) {
  if (!slot_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(slot_->mutex);
    if (slot_->receiver_alive && !slot_->sent) {
      slot_->result = std::move(result);
      delivered = true;
    }
    slot_->sent = true;
  }
  release();
  return delivered;
}

ServiceActionReceiver& ServiceActionReceiver::operator=(ServiceActionReceiver&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ServiceActionReceiver::~ServiceActionReceiver() { release(); }

void ServiceActionReceiver::release() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->receiver_alive = false;
    // A stored result that was never taken is freed here, even while the sender still holds the
    // slot.
    slot_->result.reset();
  }
  slot_.reset();
}

std::optional<ServiceActionResult> ServiceActionReceiver::try_receive() {
  if (!slot_) return std::nullopt;
  std::lock_guard lock(slot_->mutex);
  return std::exchange(slot_->result, std::nullopt);
}

std::optional<ServiceActionResult> ServiceActionReceiver::receive_for(std::chrono::milliseconds limit) {
  if (!slot_) return std::nullopt;
  std::unique_lock lock(slot_->mutex);
  // Returns early once the sender is gone, whether or not it sent. When the wait times out, none
  // is returned, and a result stored later is still taken by try_receive.
  slot_->arrived.wait_for(lock, limit, [&] { return slot_->result.has_value() || !slot_->sender_alive; });
  return std::exchange(slot_->result, std::nullopt);
}

bool ServiceActionReceiver::sender_gone() const {
  if (!slot_) return true;
  std::lock_guard lock(slot_->mutex);
  // Both flags are checked: a sender spent by send is not gone, even after its result has already
  // been taken.
  return !slot_->sender_alive && !slot_->sent;
}

}  // namespace eovanti::gui
