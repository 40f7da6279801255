#pragma once
// The one-shot channel through which a service action hands its result to the window.
// The sender sends at most once; a result sent after the receiver has gone is dropped
// without harm. The receiver polls without blocking (once per frame) and can tell an
// action that ended without sending anything.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "gui/service/service_status.hpp"

namespace eovanti::gui {

namespace service_channel_detail {
struct Slot;
}

class ServiceActionSender {
 public:
  ServiceActionSender(ServiceActionSender&&) noexcept = default;
  ServiceActionSender& operator=(ServiceActionSender&&) noexcept;
  ServiceActionSender(const ServiceActionSender&) = delete;
  ServiceActionSender& operator=(const ServiceActionSender&) = delete;
  ~ServiceActionSender();

  // Hands over the result; false when the receiver is gone (or a result was already
  // sent). The sender is spent afterwards.
  bool send(ServiceActionResult result);

 private:
  friend std::pair<ServiceActionSender, class ServiceActionReceiver> make_service_action_channel();
  explicit ServiceActionSender(std::shared_ptr<service_channel_detail::Slot> slot) : slot_(std::move(slot)) {}
  void release();

  std::shared_ptr<service_channel_detail::Slot> slot_;
};

class ServiceActionReceiver {
 public:
  ServiceActionReceiver(ServiceActionReceiver&&) noexcept = default;
  ServiceActionReceiver& operator=(ServiceActionReceiver&&) noexcept;
  ServiceActionReceiver(const ServiceActionReceiver&) = delete;
  ServiceActionReceiver& operator=(const ServiceActionReceiver&) = delete;
  ~ServiceActionReceiver();

  // The result, once it has arrived (it is taken: later calls give none).
  std::optional<ServiceActionResult> try_receive();
  // Waits at most `limit` for the result.
  std::optional<ServiceActionResult> receive_for(std::chrono::milliseconds limit);
  // True when the sender is gone without sending (the action ended abnormally).
  bool sender_gone() const;

 private:
  friend std::pair<ServiceActionSender, ServiceActionReceiver> make_service_action_channel();
  explicit ServiceActionReceiver(std::shared_ptr<service_channel_detail::Slot> slot) : slot_(std::move(slot)) {}
  void release();

  std::shared_ptr<service_channel_detail::Slot> slot_;
};

// A new channel, one per action.
std::pair<ServiceActionSender, ServiceActionReceiver> make_service_action_channel();

}  // namespace eovanti::gui
