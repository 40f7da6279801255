/*
 * Test plumbing for driving the hosted-service link. ScriptedDispatch replaces command handling
 * with a coroutine that records each call's text and runtime in shared State. The coroutine may
 * park while the test holds it, then answers through a swappable reply function; tests block on
 * the condition variable until enough calls have been made or finished. LinkRunner starts
 * ws_connect_loop for one runtime on a private io_context served by two threads, and tears it down
 * by stopping that context. wait_for_log and log_lines_with poll and filter a LogCapture.
 */
#pragma once
// Runs a profile's hosted-service link against the in-process stand-in, with a
// scriptable dispatch in place of the real command handling.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/config/profile_config.hpp"
#include "driver/context/mcf_runtime.hpp"
#include "driver/logging/log.hpp"
#include "driver/ws_client/ws_client.hpp"
#include "tests/support/test_pki.hpp"
#include "tools/saas_standin/standin_server.hpp"

namespace eovanti::testing {

using namespace std::chrono_literals;

// A dispatch whose calls are recorded, which can be held until released, and whose
// reply comes from a function of the text (or an exception).
class ScriptedDispatch {
 public:
  // Shared through shared_ptr so that a dispatch coroutine still running on the link keeps the
  // counters alive. Every field is read and written under mutex, and changed is notified after
  // each recorded call, each release and each finish.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::shared_ptr<McfRuntime>> runtimes;
    bool held = false;
    int running = 0;
    // Peak of running, the number of runs between recording and finish at the same moment. Tests
    // use it to prove the link never hands the dispatch two commands at once.
    int most_running = 0;
    int finished = 0;
    std::function<std::optional<std::string>(const std::string&)> reply;
  };

  ScriptedDispatch() : state_(std::make_shared<State>()) {
    // The default reply is an empty optional, which tells the link to send nothing back.
    state_->reply = [](const std::string&) { return std::optional<std::string>(); };
  }

  void set_reply(std::function<std::optional<std::string>(const std::string&)> reply) {
    std::lock_guard lock(state_->mutex);
    state_->reply = std::move(reply);
  }
  void hold() {
    std::lock_guard lock(state_->mutex);
    state_->held = true;
  }
  void release() {
    {
      std::lock_guard lock(state_->mutex);
      state_->held = false;
    }
    // Notified after the lock is released, so woken waiters and the polling coroutines do not at
    // once contend for a mutex still held here.
    state_->changed.notify_all();
  }
  std::vector<std::string> texts() const {
    std::lock_guard lock(state_->mutex);
    return state_->texts;
  }
  std::vector<std::shared_ptr<McfRuntime>> runtimes() const {
    std::lock_guard lock(state_->mutex);
    return state_->runtimes;
  }
  int most_running() const {
    std::lock_guard lock(state_->mutex);
    return state_->most_running;
  }
  // True once at least count texts are recorded, including runs still parked by hold(). False if
  // the timeout passes first.
  bool wait_calls(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->texts.size() >= count; });
  }
  // Counts runs that ended, whether by returning or by throwing.
  bool wait_finished(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->finished >= count; });
  }

  WsDispatchFn function() const {
    // Captures the shared State rather than this, so the returned function stays usable whatever
    // happens to the ScriptedDispatch object.
    return [state = state_](std::shared_ptr<McfRuntime> runtime, WsCommand command) {
      return run(state, std::move(runtime), std::move(command.text));
    };
  }

 private:
  // Records the call before checking hold, so wait_calls sees a held command at once. While held,
  // it polls every 5 ms on a steady_timer instead of waiting on the condition variable. That keeps
  // the link's io_context threads free to read frames, queue commands and notice a full queue.
  static boost::asio::awaitable<std::optional<std::string>> run(std::shared_ptr<State> state,
                                                               std::shared_ptr<McfRuntime> runtime,
                                                               std::string text) {
    {
      std::lock_guard lock(state->mutex);
      state->texts.push_back(text);
      state->runtimes.push_back(runtime);
      ++state->running;
      if (state->running > state->most_running) state->most_running = state->running;
    }
    state->changed.notify_all();
    // Held: wait without blocking a worker thread.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    for (;;) {
      {
        std::lock_guard lock(state->mutex);
        if (!state->held) break;
      }
      timer.expires_after(5ms);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    // The reply function is copied under the lock and called outside it. A reply that throws or
    // takes long then does not keep the mutex, and set_reply may run meanwhile.
    std::function<std::optional<std::string>(const std::string&)> reply;
    {
      std::lock_guard lock(state->mutex);
      reply = state->reply;
    }
    std::optional<std::string> answer;
    try {
      answer = reply(text);
    } catch (...) {
      finish(*state);
      throw;
    }
    finish(*state);
    co_return answer;
  }

  static void finish(State& state) {
    {
      std::lock_guard lock(state.mutex);
      --state.running;
      ++state.finished;
    }
    state.changed.notify_all();
  }

  std::shared_ptr<State> state_;
};

// ws_connect_loop for one profile, on two threads of its own io_context. Stopping
// (the destructor) abandons the loop wherever it is.
class LinkRunner {
 public:
  LinkRunner(DriverProfileConfig profile, WsLinkOptions options)
      : LinkRunner(std::make_shared<McfRuntime>(std::move(profile)), std::move(options)) {}
  LinkRunner(std::shared_ptr<McfRuntime> runtime, WsLinkOptions options) : runtime_(std::move(runtime)) {
    // Exceptions escaping the loop are dropped. The loop's own logging is what the tests observe.
    boost::asio::co_spawn(io_, ws_connect_loop(runtime_, std::move(options)), [](std::exception_ptr) {});
    // Two threads, so that one coroutine blocking inside a reply does not stall the rest of the
    // link.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LinkRunner() {
    // Stopping abandons pending handlers wherever they are. The threads must be joined before io_
    // is destroyed, which member order guarantees.
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  LinkRunner(const LinkRunner&) = delete;
  LinkRunner& operator=(const LinkRunner&) = delete;

  const std::shared_ptr<McfRuntime>& runtime() const { return runtime_; }

 private:
  // Declared first so it is destroyed last, after threads_ has joined and runtime_ has been
  // released.
  boost::asio::io_context io_;
  std::shared_ptr<McfRuntime> runtime_;
  std::vector<std::thread> threads_;
};

// Waits until a captured log line contains the text.
inline bool wait_for_log(const LogCapture& log, std::string_view text, std::chrono::milliseconds timeout = 5s) {
  // Polls every 2 ms until the text appears in any captured line. Returns false once the deadline
  // passes.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!log.contains(text)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The captured lines that contain the text, in order.
inline std::vector<std::string> log_lines_with(const LogCapture& log, std::string_view text) {
  std::vector<std::string> out;
  // Keeps the capture order, so index 0 is the first matching line logged.
  for (auto& line : log.lines()) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

}  // namespace eovanti::testing
