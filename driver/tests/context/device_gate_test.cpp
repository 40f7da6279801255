/*
 * Exercises DeviceGate, a gate that hands out one permit at a time. Each test drives coroutines on
 * an io_context, pausing with run_for and resuming with restart and run, and checks the free
 * permit count, the length of the wait queue and the order in which tasks are served. The tests
 * cover these cases: first-come hand-off of the permit, a waiter abandoned through the ||
 * operator, a permit posted to a task that is destroyed, a gate that is closed, and a permit moved
 * into blocking work.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/context/blocking_work.hpp"
#include "driver/context/device_gate.hpp"

namespace eovanti {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Suspends the calling coroutine on a timer bound to its own executor. The task keeps holding its
// permit during the pause while other tasks get to run.
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Completion handler for co_spawn: rethrows a task's exception out of io.run, so a failure inside
// a coroutine fails the test instead of being dropped.
void rethrow(std::exception_ptr e) {
  if (e) std::rethrow_exception(e);
}

// The gate has one permit: after one try_acquire the count is 0 and a second attempt answers
// device_busy. Releasing brings the count back to 1.
TEST(DeviceGate, TryAcquireTakesTheOnlyPermit) {
  DeviceGate gate;
  auto first = gate.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_EQ(gate.available_permits(), 0u);
  auto second = gate.try_acquire();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), DriverError::device_busy());
  first->release();
  EXPECT_EQ(gate.available_permits(), 1u);
  // The temporary permit is destroyed at the end of the full expression. Its destructor gives the
  // permit back, which is why the count is 1 again on the next line.
  EXPECT_TRUE(gate.try_acquire());  // dropped at once
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(DeviceGate, WaitersAreServedInArrivalOrder) {
  asio::io_context io;
  DeviceGate gate;
  auto held = gate.try_acquire();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int i = 0; i < 4; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto permit = co_await gate.acquire();
          EXPECT_TRUE(permit);
          order.push_back(i);
          co_await sleep_for(1ms);
        },
        rethrow);
  }
  // The gate is held, so each of the four coroutines reaches acquire and suspends there in spawn
  // order.
  io.run_for(20ms);  // every task is queued
  EXPECT_EQ(gate.waiting(), 4u);
  // Nobody may jump the queue while waiters are there.
  EXPECT_FALSE(gate.try_acquire());
  // The permit passes to waiter 0. Each task drops its permit when its coroutine ends after a 1 ms
  // pause, which wakes the next waiter, so the tasks finish as 0, 1, 2, 3.
  held->release();
  io.restart();
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(DeviceGate, AbandonedWaiterNeverKeepsThePermit) {
  asio::io_context io;
  DeviceGate gate;
  auto held = gate.try_acquire();
  ASSERT_TRUE(held);
  std::vector<std::string> events;

  // Waits with a time limit, gives up first.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer limit(co_await asio::this_coro::executor, 10ms);
        // The || operator cancels whichever operation loses. Index 1 means the 10 ms timer won, so
        // the cancelled acquire must leave the queue without taking the permit.
        auto r = co_await (gate.acquire() || limit.async_wait(asio::use_awaitable));
        events.push_back(r.index() == 1 ? "timeout" : "impatient got the permit");
      },
      rethrow);
  // Waits without a limit, queued behind it.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // The 2 ms pause makes sure this task queues behind the impatient one.
        co_await sleep_for(2ms);
        auto permit = co_await gate.acquire();
        events.push_back(permit ? "patient" : "patient refused");
      },
      rethrow);
  io.run_for(50ms);
  EXPECT_EQ(events, std::vector<std::string>{"timeout"});
  // Only the patient task is still waiting, because the timed-out waiter was removed from the
  // queue.
  EXPECT_EQ(gate.waiting(), 1u);
  // The permit skips the abandoned waiter and reaches the patient task, which then gives it back
  // when it ends.
  held->release();
  io.restart();
  io.run();
  EXPECT_EQ(events, (std::vector<std::string>{"timeout", "patient"}));
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(DeviceGate, PermitReachingADroppedWaiterIsGivenBack) {
  DeviceGate gate;
  auto held = gate.try_acquire();
  {
    asio::io_context io;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { auto p = co_await gate.acquire(); }, asio::detached);
    io.run_for(10ms);
    ASSERT_EQ(gate.waiting(), 1u);
    held->release();  // the permit is posted to the waiter, which never runs again
    // The count stays at 0 while the permit sits in the posted handler that has not run.
    EXPECT_EQ(gate.available_permits(), 0u);
  }  // the context and the waiting task are destroyed
  // Destroying the context destroys the posted handler, and the permit it carried goes back to the
  // gate.
  EXPECT_EQ(gate.available_permits(), 1u);
}

TEST(DeviceGate, ClosedGateAnswersBusy) {
  asio::io_context io;
  DeviceGate gate;
  auto held = gate.try_acquire();
  std::vector<bool> busy;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto r = co_await gate.acquire();  // queued, then the gate closes
        busy.push_back(!r && r.error() == DriverError::device_busy());
        auto again = co_await gate.acquire();
        busy.push_back(!again && again.error() == DriverError::device_busy());
      },
      rethrow);
  io.run_for(10ms);
  gate.close();
  io.restart();
  io.run();
  EXPECT_EQ(busy, (std::vector<bool>{true, true}));
  EXPECT_EQ(gate.try_acquire().error(), DriverError::device_busy());
}

TEST(DeviceGate, PermitMovedIntoBlockingWorkIsHeldUntilTheWorkEnds) {
  asio::io_context io;
  DeviceGate gate;
  std::atomic<bool> release_work{false};
  std::optional<Result<int>> caller_result;
  std::optional<std::size_t> available_seen_by_work;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto permit = co_await gate.acquire();
        EXPECT_TRUE(permit);
        asio::steady_timer limit(co_await asio::this_coro::executor, 10ms);
        // The caller stops waiting; the work keeps the permit until it ends.
        auto work = [&, p = std::move(*permit)]() mutable -> Result<int> {
          while (!release_work) std::this_thread::sleep_for(1ms);
          available_seen_by_work = gate.available_permits();
          return 1;
        };
        // The 10 ms timer wins, so the caller stops waiting and caller_result stays empty. The
        // work still owns p and keeps running on its own thread, holding the permit.
        auto r = co_await (run_blocking("opération longue", std::move(work)) || limit.async_wait(asio::use_awaitable));
        if (r.index() == 0) caller_result = std::get<0>(r);
      },
      rethrow);
  io.run();
  // io.run has returned, but the work is still looping, so the permit is not free yet.
  EXPECT_EQ(gate.available_permits(), 0u);
  EXPECT_FALSE(gate.try_acquire());
  release_work = true;
  // Polls for up to about 500 ms until the work ends and its lambda, together with the moved
  // permit, is destroyed.
  for (int i = 0; i < 500 && gate.available_permits() == 0; ++i) std::this_thread::sleep_for(1ms);
  // While the work ran it saw 0 free permits, which shows the permit stayed held until the work
  // finished.
  EXPECT_EQ(available_seen_by_work, 0u);
  EXPECT_EQ(gate.available_permits(), 1u);
}

}  // namespace
}  // namespace eovanti
