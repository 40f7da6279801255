#pragma once
// A pool of threads for blocking work that starts its threads only when work waits for
// one: none before the first job, one more each time a job is queued while every
// thread is busy, up to the maximum. A thread left without work for the idle limit
// ends, so a burst of device work does not leave its threads behind.
//
// Jobs still queued when the pool is destroyed are destroyed without running (their
// owners see that as a cancellation); the destructor waits for the running jobs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace eovanti {

class BlockingPool {
 public:
  using Job = std::move_only_function<void()>;

  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job; starts a thread when none is free and the maximum allows it. When
  // no thread exists and none can be started, the job is destroyed without running.
  void post(Job job);

  // Threads alive now (started and not yet ended).
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace eovanti
