#pragma once
// Blocking work for asynchronous code: serial port I/O, SQLite, port listing.
//
// The function runs on the process-wide blocking thread pool, never on an asynchronous
// worker. An exception leaving it, or work that is cancelled before it ends (the pool
// stopped, or the awaiting operation cancelled), gives INTERNAL_ERROR with a text that
// names the task. A cancelled wait does not stop the function: it still runs to its end
// (and only then drops what it owns, a gate permit for instance); its result is dropped.
// No runtime scope is installed on the pool's threads.
//
// g++ 12 destroys the captures of a lambda written inside a co_await expression twice
// (a double free when it owns anything). Name the lambda first, or pass the function
// and its arguments separately:
//
//   auto work = [rt, permit = std::move(permit)]() mutable -> Status { ... };
//   auto r = co_await run_blocking("certification", std::move(work));
//   auto r2 = co_await run_blocking("sonde", &probe_blocking, rt, std::move(permit2));

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/context/blocking_pool.hpp"
#include "driver/errors/driver_error.hpp"

namespace eovanti {

// The process-wide pool of blocking threads (created on first use, never torn down, so
// that work still blocked at process exit cannot hold the exit up). Its threads start
// when work needs them.
BlockingPool& blocking_pool();

// The texts of a failed blocking task.
std::string blocking_task_failed_text(std::string_view task, std::string_view message);
std::string blocking_task_cancelled_text(std::string_view task);

namespace blocking_detail {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, DriverError>> : std::true_type {};

// The message of the exception being handled ("exception inconnue" for non-standard ones).
std::string current_exception_message();

// The awaiting side: completed exactly once, by the work or by a cancellation.
template <class R, class Handler>
class Completion {
 public:
  explicit Completion(Handler handler)
      : work_(boost::asio::make_work_guard(
            boost::asio::get_associated_executor(handler, boost::asio::system_executor()))),
        handler_(std::move(handler)) {}

  void complete(R result) {
    std::optional<Handler> handler;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      handler.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = work_.get_executor();
    boost::asio::post(executor, [h = std::move(*handler), w = std::move(work_), r = std::move(result)]() mutable {
      w.reset();
      std::move(h)(std::move(r));
    });
  }

 private:
  using Executor = boost::asio::associated_executor_t<Handler, boost::asio::system_executor>;
  std::mutex mutex_;
  boost::asio::executor_work_guard<Executor> work_;
  std::optional<Handler> handler_;
};

// The job posted to the pool. Destroyed without having run (pool stopped): cancelled.
template <class R, class Handler, class F>
class Job {
 public:
  Job(std::shared_ptr<Completion<R, Handler>> done, std::string task, F fn)
      : done_(std::move(done)), task_(std::move(task)), fn_(std::move(fn)) {}
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) = delete;
  ~Job() {
    if (done_) done_->complete(R(fail(DriverError::internal(blocking_task_cancelled_text(task_)))));
  }

  void operator()() {
    auto done = std::move(done_);
    std::optional<R> result;
    try {
      result.emplace(fn_());
    } catch (...) {
      result.emplace(fail(DriverError::internal(blocking_task_failed_text(task_, current_exception_message()))));
    }
    done->complete(std::move(*result));
  }

 private:
  std::shared_ptr<Completion<R, Handler>> done_;
  std::string task_;
  F fn_;
};

}  // namespace blocking_detail

// Runs fn(args...) (returning a Result<T>) on the given pool (a BlockingPool, or the
// executor of an Asio thread pool); co_await gives the Result. fn and args are moved (or
// copied) into the work when the call is made.
template <class Pool, class F, class... Args>
auto run_blocking_on(Pool pool, std::string_view task, F&& fn, Args&&... args) {
  using R = std::decay_t<std::invoke_result_t<std::decay_t<F>&&, std::decay_t<Args>&&...>>;
  static_assert(blocking_detail::IsResult<R>::value, "blocking work returns a Result<T>");
  // Built here, in a plain function, never inside the caller's co_await expression.
  auto work = [f = std::forward<F>(fn), ... a = std::forward<Args>(args)]() mutable -> R {
    return std::invoke(std::move(f), std::move(a)...);
  };
  using Work = decltype(work);
  boost::asio::use_awaitable_t<> token;
  return boost::asio::async_initiate<boost::asio::use_awaitable_t<>, void(R)>(
      [pool](auto handler, std::string name, Work w) {
        using Handler = decltype(handler);
        using Done = blocking_detail::Completion<R, Handler>;
        auto slot = boost::asio::get_associated_cancellation_slot(handler);
        auto done = std::make_shared<Done>(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([weak = std::weak_ptr<Done>(done), name](boost::asio::cancellation_type type) {
            if (type == boost::asio::cancellation_type::none) return;
            if (auto d = weak.lock()) d->complete(R(fail(DriverError::internal(blocking_task_cancelled_text(name)))));
          });
        }
        blocking_detail::Job<R, Handler, Work> job(std::move(done), std::move(name), std::move(w));
        if constexpr (std::is_same_v<Pool, BlockingPool*>) {
          pool->post(std::move(job));
        } else {
          boost::asio::post(pool, std::move(job));
        }
      },
      token, std::string(task), std::move(work));
}

// Runs fn() on the calling blocking thread, for work that is already on one: an
// exception leaving it gives the INTERNAL_ERROR a task of the pool would give.
template <class F>
auto run_blocking_here(std::string_view task, F&& fn) -> std::decay_t<std::invoke_result_t<F&&>> {
  try {
    return std::forward<F>(fn)();
  } catch (...) {
    return fail(DriverError::internal(blocking_task_failed_text(task, blocking_detail::current_exception_message())));
  }
}

// Runs fn(args...) on the process-wide blocking pool.
template <class F, class... Args>
auto run_blocking(std::string_view task, F&& fn, Args&&... args) {
  return run_blocking_on(&blocking_pool(), task, std::forward<F>(fn), std::forward<Args>(args)...);
}

}  // namespace eovanti
