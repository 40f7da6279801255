/*
 * Implements the gate's shared state: a count of free permits, a closed flag, a first-in first-out
 * list of queued waiters and an id counter, all under one mutex. An acquire first tries to take a
 * free permit directly, else goes through submit, which grants at once only when a permit is free
 * and nobody is queued, and queues the waiter otherwise. Releasing a permit hands it straight to
 * the front waiter before adding it to the count, and cancel and close take waiters out of the
 * queue. Waiters are completed only after the mutex is released.
 */
#include "driver/context/device_gate.hpp"

#include <list>
#include <mutex>
#include <string>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace eovanti {

namespace {

class GateCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "device_gate"; }
  std::string message(int) const override { return "device gate closed"; }
};

}  // namespace

const boost::system::error_category& device_gate_category() noexcept {
  // A single static object, so every gate_closed_error() shares one category and compares equal to
  // the code a closed gate completes with.
  static const GateCategory category;
  return category;
}

namespace gate_detail {

struct GateState {
  mutable std::mutex mutex;
  std::size_t available = 0;
  bool closed = false;
  uint64_t last_id = 0;
  std::list<std::unique_ptr<Waiter>> waiters;

  // Gives one permit back: straight to the first waiter, else to the pool.
  static void release(const std::shared_ptr<GateState>& self) {
    std::unique_ptr<Waiter> next;
    {
      std::lock_guard lock(self->mutex);
      // Once closed, returned permits only go back to the count, so available_permits() still
      // counts them after close.
      if (!self->closed && !self->waiters.empty()) {
        next = std::move(self->waiters.front());
        self->waiters.pop_front();
      } else {
        ++self->available;
      }
    }
    // Completed outside the lock; the waiter posts its handler, so no handler runs inside release.
    if (next) next->complete({}, GatePermit(self));
  }

  static GatePermit make_permit(const std::shared_ptr<GateState>& self) { return GatePermit(self); }
};

uint64_t next_waiter_id(GateState& state) noexcept {
  std::lock_guard lock(state.mutex);
  return ++state.last_id;
}

void submit(const std::shared_ptr<GateState>& state, std::unique_ptr<Waiter> waiter) {
  bool grant = false;
  bool closed = false;
  {
    std::lock_guard lock(state->mutex);
    if (state->closed) {
      closed = true;
    } else if (state->available > 0 && state->waiters.empty()) {
      --state->available;
      grant = true;
    } else {
      state->waiters.push_back(std::move(waiter));
    }
  }
  if (closed) {
    // The waiter is still owned here, as it is moved into the queue only in the last branch.
    waiter->complete(gate_closed_error(), GatePermit());
  } else if (grant) {
    waiter->complete({}, GateState::make_permit(state));
  }
}

void cancel(const std::shared_ptr<GateState>& state, uint64_t id) {
  std::unique_ptr<Waiter> found;
  {
    std::lock_guard lock(state->mutex);
    // An id that is no longer queued (already granted or closed) matches nothing, so a late
    // cancellation does nothing.
    for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
      if ((*it)->id == id) {
        found = std::move(*it);
        state->waiters.erase(it);
        break;
      }
    }
  }
  if (found) found->complete(boost::asio::error::operation_aborted, GatePermit());
}

}  // namespace gate_detail

void GatePermit::release() noexcept {
  // state_ is moved out first, so a second release, or the destructor after one, gives nothing
  // back.
  if (auto state = std::move(state_)) gate_detail::GateState::release(state);
}

DeviceGate::DeviceGate(std::size_t permits) : state_(std::make_shared<gate_detail::GateState>()) {
  state_->available = permits;
}

DeviceGate::~DeviceGate() { close(); }

Result<GatePermit> DeviceGate::try_acquire() {
  std::lock_guard lock(state_->mutex);
  // Refusing while others wait keeps try_acquire from taking a permit ahead of them.
  if (state_->closed || state_->available == 0 || !state_->waiters.empty()) return fail(DriverError::device_busy());
  --state_->available;
  return gate_detail::GateState::make_permit(state_);
}

boost::asio::awaitable<Result<GatePermit>> DeviceGate::acquire() {
  // A free permit that nobody waits for is taken at once, without a trip through the
  // executor (a closed or taken gate goes the long way, which answers for it).
  if (auto free = try_acquire()) co_return std::move(*free);
  // as_tuple delivers the error code as a value instead of an exception, so each case can be
  // mapped below.
  auto [ec, permit] = co_await async_acquire(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (!ec) co_return std::move(permit);
  // Anything other than a closed gate, such as operation_aborted from a cancelled wait, is
  // rethrown.
  if (ec == gate_closed_error()) co_return fail(DriverError::device_busy());
  throw boost::system::system_error(ec);
}

void DeviceGate::close() {
  std::list<std::unique_ptr<gate_detail::Waiter>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    // Setting closed before emptying the queue makes any later submit complete with the closed
    // error instead of queuing.
    state_->closed = true;
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w->complete(gate_closed_error(), GatePermit());
}

bool DeviceGate::is_closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->closed;
}

std::size_t DeviceGate::available_permits() const {
  std::lock_guard lock(state_->mutex);
  return state_->available;
}

std::size_t DeviceGate::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiters.size();
}

}  // namespace eovanti
