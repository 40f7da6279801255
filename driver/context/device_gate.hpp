#pragma once
// The device gate: a fair (first come, first served) asynchronous semaphore for
// Boost.Asio coroutines, with owned permits.
//
//   auto permit = co_await runtime->device_gate.acquire();   // Result<GatePermit>
//   auto r = co_await (gate.acquire() || timer.async_wait(use_awaitable));
//
// A waiter whose operation is cancelled (per-operation cancellation, as the awaitable
// operators do) leaves the queue and never receives a permit; a permit that reaches an
// abandoned waiter is dropped, and dropping a permit gives it back. A permit can be
// moved into blocking work and released there. A closed gate answers DEVICE_BUSY.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include "driver/errors/driver_error.hpp"

namespace eovanti {

namespace gate_detail {
struct GateState;
}

// The error of an acquire operation on a closed gate.
const boost::system::error_category& device_gate_category() noexcept;
inline boost::system::error_code gate_closed_error() noexcept { return {1, device_gate_category()}; }

// One permit of a gate. Empty when default-constructed or moved from; gives the permit
// back when destroyed or released.
class GatePermit {
 public:
  GatePermit() noexcept = default;
  GatePermit(GatePermit&& other) noexcept = default;
  GatePermit& operator=(GatePermit&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  GatePermit(const GatePermit&) = delete;
  GatePermit& operator=(const GatePermit&) = delete;
  ~GatePermit() { release(); }

  bool holds_permit() const noexcept { return state_ != nullptr; }
  explicit operator bool() const noexcept { return holds_permit(); }
  void release() noexcept;

 private:
  friend struct gate_detail::GateState;
  explicit GatePermit(std::shared_ptr<gate_detail::GateState> state) noexcept : state_(std::move(state)) {}

  std::shared_ptr<gate_detail::GateState> state_;
};

namespace gate_detail {

// A queued acquire operation, completed exactly once (by a permit, a cancellation or
// the closing of the gate). Completion is always posted, never run inline.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void complete(boost::system::error_code ec, GatePermit permit) = 0;
  uint64_t id = 0;
};

template <class Handler>
class HandlerWaiter final : public Waiter {
 public:
  explicit HandlerWaiter(Handler handler)
      : handler_(std::move(handler)),
        work_(boost::asio::make_work_guard(
            boost::asio::get_associated_executor(handler_, boost::asio::system_executor()))) {}

  void complete(boost::system::error_code ec, GatePermit permit) override {
    auto executor = work_.get_executor();
    boost::asio::post(executor, [h = std::move(handler_), w = std::move(work_), ec,
                                 p = std::move(permit)]() mutable {
      w.reset();
      std::move(h)(ec, std::move(p));
    });
  }

 private:
  using Executor = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;
  Handler handler_;
  boost::asio::executor_work_guard<Executor> work_;
};

// The shared part of a gate; permits and cancellation handlers keep it alive.
struct GateState;
uint64_t next_waiter_id(GateState& state) noexcept;
// Grants a permit at once (completing the waiter) when one is free and nobody waits,
// else queues the waiter; a closed gate completes it with gate_closed_error().
void submit(const std::shared_ptr<GateState>& state, std::unique_ptr<Waiter> waiter);
// Takes the waiter out of the queue and completes it with operation_aborted, if it is
// still queued.
void cancel(const std::shared_ptr<GateState>& state, uint64_t id);

}  // namespace gate_detail

class DeviceGate {
 public:
  explicit DeviceGate(std::size_t permits = 1);
  // Closes the gate: queued waiters are completed with gate_closed_error().
  ~DeviceGate();
  DeviceGate(const DeviceGate&) = delete;
  DeviceGate& operator=(const DeviceGate&) = delete;

  // Takes a permit only when one is free at this moment; DEVICE_BUSY otherwise (and
  // when the gate is closed).
  Result<GatePermit> try_acquire();

  // Waits for a permit in arrival order. DEVICE_BUSY when the gate is closed; a
  // cancelled wait throws boost::system::system_error (operation_aborted).
  boost::asio::awaitable<Result<GatePermit>> acquire();

  // The underlying operation, signature void(error_code, GatePermit): empty permit and
  // operation_aborted when cancelled, gate_closed_error() when closed.
  template <class CompletionToken>
  auto async_acquire(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, GatePermit)>(
        [state = state_](auto handler) {
          using Handler = decltype(handler);
          const uint64_t id = gate_detail::next_waiter_id(*state);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          if (slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<gate_detail::GateState>(state), id](boost::asio::cancellation_type type) {
              if (type == boost::asio::cancellation_type::none) return;
              if (auto s = weak.lock()) gate_detail::cancel(s, id);
            });
          }
          auto waiter = std::make_unique<gate_detail::HandlerWaiter<Handler>>(std::move(handler));
          waiter->id = id;
          gate_detail::submit(state, std::move(waiter));
        },
        token);
  }

  // Refuses every later acquire and completes the queued ones; permits already held
  // stay valid.
  void close();
  bool is_closed() const;
  std::size_t available_permits() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<gate_detail::GateState> state_;
};

}  // namespace eovanti
