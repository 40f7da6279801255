#pragma once
// An unbounded channel between threads: senders (copyable) and one receiver (movable).
// Each end knows when the other side is gone: a send fails once the receiver has been
// destroyed, and the receiver learns that no sender is left.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace eovanti {

namespace channel_detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace channel_detail

template <class T>
class ChannelReceiver;

template <class T>
class ChannelSender {
 public:
  ChannelSender(const ChannelSender& other) : shared_(other.shared_) { attach(); }
  ChannelSender(ChannelSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~ChannelSender() { detach(); }

  // Queues a message; false (the message dropped) when the receiver is gone.
  bool send(T message) {
    if (!shared_) return false;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return false;
      shared_->queue.push_back(std::move(message));
    }
    shared_->arrived.notify_one();
    return true;
  }

  bool receiver_gone() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return !shared_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelSender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) { attach(); }

  void attach() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    bool last = false;
    {
      std::lock_guard lock(shared_->mutex);
      last = --shared_->senders == 0;
    }
    if (last) shared_->arrived.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&& other) noexcept : shared_(std::move(other.shared_)) {}
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The oldest waiting message, or none when nothing waits (whether or not a sender is
  // left).
  std::optional<T> try_receive() {
    if (!shared_) return std::nullopt;
    std::lock_guard lock(shared_->mutex);
    return pop();
  }

  // Waits up to `limit` for a message; none when the time runs out or every sender is
  // gone with nothing left to take.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> limit) {
    if (!shared_) return std::nullopt;
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait_for(lock, limit, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop();
  }

  // No sender is left (messages may still wait).
  bool senders_gone() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();

  explicit ChannelReceiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

  std::optional<T> pop() {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A new channel: its sending end and its receiving end.
template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(std::move(shared))};
}

}  // namespace eovanti
