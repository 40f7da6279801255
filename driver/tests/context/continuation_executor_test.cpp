#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "driver/context/continuation_executor.hpp"
#include "tests/support/two_thread_runtime.hpp"

namespace eovanti {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::TwoThreadRuntime;

asio::any_io_executor link_strand(TwoThreadRuntime& runtime) {
  return asio::make_strand(ContinuationExecutor<asio::any_io_executor>(runtime.context().get_executor()));
}

// Runs a chain of `steps` handlers on `strand`, each posted by the one before it (as
// `asio::post` does, asking for a fork), and gives the threads that ran them.
std::set<std::thread::id> chain_threads(const asio::any_io_executor& strand, int steps) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::promise<void> done;
  std::function<void(int)> step = [&](int left) {
    {
      std::lock_guard lock(mutex);
      ids.insert(std::this_thread::get_id());
    }
    if (left == 0) {
      done.set_value();
      return;
    }
    asio::post(strand, [&step, left] { step(left - 1); });
  };
  asio::post(strand, [&step, steps] { step(steps); });
  EXPECT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  return ids;
}

// Each step of the link continues the one before it: the thread running a step keeps the
// next one, and the other runtime thread sleeps on. Before, each step was handed back to
// the runtime as new work, which woke the other thread (for nothing, or to take the chain
// over). A message is such a short chain after a quiet time: each round here wakes one
// thread, and only one.
TEST(ContinuationExecutor, StrandChainStaysOnTheThreadRunningIt) {
  TwoThreadRuntime runtime;
  const auto strand = link_strand(runtime);
  constexpr int kRounds = 30;
  const long before = runtime.sleeps();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(chain_threads(strand, 4).size(), 1u) << "round " << round;
    runtime.settle();
  }
  const long sleeps = runtime.sleeps() - before;
  if (TwoThreadRuntime::counts_wakeups()) {
    EXPECT_LT(sleeps, kRounds * 3 / 2) << "the runtime's threads were woken " << sleeps << " times for " << kRounds
                                       << " chains";
  }
}

// The copies that asio::post and the coroutine machinery make ask for a fork; the link's
// executor keeps its continuation through them, and through the requirements a strand
// adds.
TEST(ContinuationExecutor, ForkIsIgnoredAndContinuationKept) {
  TwoThreadRuntime runtime;
  namespace ex = asio::execution;
  const auto strand = link_strand(runtime);
  EXPECT_EQ(asio::query(asio::prefer(strand, ex::relationship.fork), ex::relationship), ex::relationship.continuation);
  const ContinuationExecutor<asio::any_io_executor> inner(runtime.context().get_executor());
  const auto never = asio::require(inner, ex::blocking.never);
  EXPECT_EQ(asio::query(never, ex::blocking), ex::blocking.never);
  EXPECT_EQ(asio::query(asio::prefer(never, ex::relationship.fork), ex::relationship), ex::relationship.continuation);
  EXPECT_EQ(&asio::query(inner, ex::context), &static_cast<asio::execution_context&>(runtime.context()));
}

// Work handed in from a thread outside the runtime (the blocking pool giving back a
// result) must still wake a runtime thread: it cannot keep the work for itself. Each
// round waits until both runtime threads sleep again, so a lost wake-up would hang here.
TEST(ContinuationExecutor, WorkFromOutsideTheRuntimeStillRuns) {
  TwoThreadRuntime runtime;
  const auto strand = link_strand(runtime);
  for (int round = 0; round < 20; ++round) {
    std::promise<std::thread::id> ran;
    std::thread outside([&] { asio::post(strand, [&] { ran.set_value(std::this_thread::get_id()); }); });
    const auto outside_id = outside.get_id();
    auto result = ran.get_future();
    const bool ready = result.wait_for(10s) == std::future_status::ready;
    outside.join();
    ASSERT_TRUE(ready) << "round " << round;
    EXPECT_NE(result.get(), outside_id);
    runtime.settle();
  }
}

}  // namespace
}  // namespace eovanti
