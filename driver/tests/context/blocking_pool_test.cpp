#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "driver/context/blocking_pool.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;

// Waits (bounded, so a fault cannot hang the test) until the condition holds.
template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// Jobs that block until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;

  void pass() {
    std::unique_lock lock(mutex);
    ++waiting;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --waiting;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  int blocked() {
    std::lock_guard lock(mutex);
    return waiting;
  }
};

TEST(BlockingPool, StartsThreadsOnlyWhenWorkWaitsUpToTheMaximum) {
  BlockingPool pool(3, 10s);
  EXPECT_EQ(pool.threads(), 0u);

  std::atomic<int> done{0};
  pool.post([&] { ++done; });
  ASSERT_TRUE(eventually([&] { return done == 1; }));
  EXPECT_EQ(pool.threads(), 1u);
  // Work one job at a time reuses the free thread.
  for (int i = 0; i < 20; ++i) {
    const int before = done;
    pool.post([&] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == before + 1; }));
  }
  EXPECT_LE(pool.threads(), 2u);

  // Five blocked jobs: three threads at most, the other two wait their turn.
  Gate gate;
  for (int i = 0; i < 5; ++i) pool.post([&] {
    gate.pass();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return gate.blocked() == 3; }));
  EXPECT_EQ(pool.threads(), 3u);
  gate.release();
  ASSERT_TRUE(eventually([&] { return done == 26; }));
  EXPECT_EQ(pool.threads(), 3u);
}

TEST(BlockingPool, IdleThreadsEnd) {
  BlockingPool pool(4, 20ms);
  Gate gate;
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) pool.post([&] {
    gate.pass();
    ++done;
  });
  ASSERT_TRUE(eventually([&] { return gate.blocked() == 4; }));
  gate.release();
  ASSERT_TRUE(eventually([&] { return done == 4; }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  // Work after that starts a thread again.
  pool.post([&] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 5; }));
}

// Owned by a job: tells whether the job was dropped without running.
struct DropWitness {
  std::atomic<int>* dropped;
  bool ran = false;
  explicit DropWitness(std::atomic<int>* d) : dropped(d) {}
  DropWitness(DropWitness&& other) noexcept : dropped(std::exchange(other.dropped, nullptr)), ran(other.ran) {}
  ~DropWitness() {
    if (dropped && !ran) ++*dropped;
  }
};

TEST(BlockingPool, DestructionWaitsForRunningWorkAndDropsQueuedWork) {
  auto pool = std::make_unique<BlockingPool>(1, 10s);
  Gate gate;
  std::atomic<bool> first_ended{false};
  pool->post([&] {
    gate.pass();
    first_ended = true;
  });
  ASSERT_TRUE(eventually([&] { return gate.blocked() == 1; }));

  // Queued behind the blocked job: destroyed without running when the pool goes.
  std::atomic<int> dropped{0};
  std::atomic<int> ran{0};
  for (int i = 0; i < 3; ++i) {
    pool->post([witness = DropWitness(&dropped), &ran]() mutable {
      witness.ran = true;
      ++ran;
    });
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    gate.release();
  });
  pool.reset();  // returns once the running job has ended
  EXPECT_TRUE(first_ended);
  releaser.join();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped, 3);
}

}  // namespace
}  // namespace eovanti
