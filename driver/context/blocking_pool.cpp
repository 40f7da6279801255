#include "driver/context/blocking_pool.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace eovanti {

// Shared with the threads, so that a thread that has just signalled its end never
// touches freed memory.
struct BlockingPool::State {
  std::size_t max_threads;
  std::chrono::milliseconds idle_limit;
  mutable std::mutex mutex;
  std::condition_variable work_ready;
  std::condition_variable all_ended;
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for a job
  bool stopping = false;
};

namespace {

void worker(std::shared_ptr<BlockingPool::State> state) {
  // Its own name, not the one of the thread that started it (a runtime thread).
  ::pthread_setname_np(::pthread_self(), "blocking-pool");
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->queue.empty() && !state->stopping) {
      ++state->idle;
      const bool woken = state->work_ready.wait_for(lock, state->idle_limit,
                                                    [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      if (!woken) break;  // idle for too long
    }
    if (state->stopping) break;
    BlockingPool::Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job owns goes before the thread counts as free again
    lock.lock();
  }
  --state->threads;
  if (state->threads == 0) state->all_ended.notify_all();
}

}  // namespace

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_limit)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_limit = idle_limit;
}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    state_->work_ready.notify_all();
  }
  dropped.clear();  // outside the lock: their owners are told they were cancelled
  std::unique_lock lock(state_->mutex);
  state_->all_ended.wait(lock, [&] { return state_->threads == 0; });
}

void BlockingPool::post(Job job) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() <= state_->idle || state_->threads >= state_->max_threads) {
    state_->work_ready.notify_one();
    return;
  }
  try {
    std::thread(worker, state_).detach();
    ++state_->threads;
  } catch (const std::system_error&) {
    if (state_->threads > 0) return;  // a running thread will take it
    Job lost = std::move(state_->queue.back());
    state_->queue.pop_back();
    lock.unlock();
    lost = nullptr;
  }
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

}  // namespace eovanti
