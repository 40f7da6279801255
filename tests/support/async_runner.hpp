#pragma once
// An io_context run by a thread of its own, for tests of asynchronous code.

#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace eovanti::testing {

// An io_context run by its own thread for the life of the object.
class AsyncRunner {
 public:
  AsyncRunner() : work_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~AsyncRunner() {
    work_.reset();
    context_.stop();
    thread_.join();
  }
  AsyncRunner(const AsyncRunner&) = delete;
  AsyncRunner& operator=(const AsyncRunner&) = delete;

  template <class Awaitable>
  auto spawn(Awaitable awaitable) {
    return boost::asio::co_spawn(context_, std::move(awaitable), boost::asio::use_future);
  }

  // Runs one awaitable to its end and gives its result.
  template <class Awaitable>
  auto run(Awaitable awaitable) {
    return spawn(std::move(awaitable)).get();
  }

  boost::asio::io_context& context() { return context_; }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace eovanti::testing
