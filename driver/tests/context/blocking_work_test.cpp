/*
 * Tests run_blocking and run_blocking_on, which run a callable off the awaiting coroutine's thread
 * and resume it with the callable's Result or Status. The run helper drives one awaitable to
 * completion on a private io_context. The cases cover unchanged results, execution on another
 * thread, exceptions becoming internal errors that name the task, work cancelled by a dropped
 * pool, an abandoned wait while the work finishes, and move-only work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/context/blocking_work.hpp"

namespace eovanti {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

// Spawns the awaitable, runs the context until it has no work left, then rethrows any exception or
// returns the stored value.
template <class T>
T run(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    error = e;
    out = std::move(value);
  });
  // run returns only after the blocking job has finished and the coroutine has resumed and
  // completed.
  io.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

TEST(BlockingWork, ResultComesBackUnchanged) {
  EXPECT_EQ(run(run_blocking("calcul", []() -> Result<int> { return 42; })), Result<int>(42));
  EXPECT_EQ(run(run_blocking("refus", []() -> Status { return fail(DriverError::mcf_nak()); })),
            Status(fail(DriverError::mcf_nak())));
}

TEST(BlockingWork, RunsOffTheCallingThread) {
  const auto caller = std::this_thread::get_id();
  auto worker = run(run_blocking("fil", []() -> Result<std::thread::id> { return std::this_thread::get_id(); }));
  ASSERT_TRUE(worker);
  EXPECT_NE(*worker, caller);
}

TEST(BlockingWork, ExceptionBecomesInternalErrorNamingTheTask) {
  auto r = run(run_blocking("écriture du journal", []() -> Status { throw std::runtime_error("disque plein"); }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DriverError::internal("la tâche bloquante écriture du journal a échoué : disque plein"));
  // A thrown value that is not a std::exception still becomes an internal error, with a fixed text
  // in place of a message.
  auto odd = run(run_blocking("x", []() -> Status { throw 7; }));
  EXPECT_EQ(odd.error(), DriverError::internal("la tâche bloquante x a échoué : exception inconnue"));
}

TEST(BlockingWork, WorkDroppedByAStoppedPoolIsCancelled) {
  // The pool is stopped and joined before anything is posted, so the queued job can never run,
  // while the pool object stays alive and holds it.
  auto pool = std::make_unique<asio::thread_pool>(1);
  pool->stop();
  pool->join();
  asio::io_context io;
  bool ran = false;
  std::optional<Status> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto work = [&]() -> Status {
          ran = true;
          return {};
        };
        out = co_await run_blocking_on(pool->get_executor(), "listage", work);
      },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  // The 20 ms run shows the await stays pending while the job sits in the stopped pool.
  io.run_for(20ms);
  EXPECT_FALSE(out);
  // Destroying the pool destroys the queued job, and the test expects this to resume the waiting
  // coroutine with a cancellation error. The restart and run that follow let it finish.
  pool.reset();  // the queued work is destroyed without running
  io.restart();
  io.run();
  EXPECT_FALSE(ran);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, Status(fail(DriverError::internal("la tâche bloquante listage a été annulée"))));
}

TEST(BlockingWork, CancelledWaitEndsAtOnceAndTheWorkRunsToItsEnd) {
  std::atomic<bool> go{false};
  std::atomic<bool> finished{false};
  auto r = run([&]() -> asio::awaitable<Result<int>> {
    asio::steady_timer limit(co_await asio::this_coro::executor, 10ms);
    auto slow = [&]() -> Result<int> {
      while (!go) std::this_thread::sleep_for(1ms);
      finished = true;
      return 1;
    };
    // With the awaitable || operator the first operation to complete wins and the other is
    // cancelled. The 10 ms timer wins because slow spins until go is set, and index 0 holds the
    // blocking result.
    auto either = co_await (run_blocking("lecture lente", slow) || limit.async_wait(asio::use_awaitable));
    co_return either.index() == 0 ? std::get<0>(either) : Result<int>(fail(DriverError::mcf_timeout()));
  }());
  EXPECT_EQ(r.error(), DriverError::mcf_timeout());
  // The cancelled wait returned without waiting for the work, which is still spinning.
  EXPECT_FALSE(finished);
  go = true;
  // Once go is set, the job still runs to its end on its worker thread; this polls for up to about
  // 500 ms.
  for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished);
}

TEST(BlockingWork, MoveOnlyWork) {
  auto owned = std::make_unique<int>(5);
  // The lambda owns a unique_ptr and is move-only, so run_blocking must move the work rather than
  // copy it.
  auto work = [p = std::move(owned)]() -> Result<int> { return *p; };
  auto r = run(run_blocking("propriété", std::move(work)));
  EXPECT_EQ(r, Result<int>(5));
  // Function and arguments given apart; the argument is moved into the work.
  auto read = [](std::unique_ptr<int> q) -> Result<int> { return *q + 1; };
  r = run(run_blocking("arguments", read, std::make_unique<int>(5)));
  EXPECT_EQ(r, Result<int>(6));
}

}  // namespace
}  // namespace eovanti
