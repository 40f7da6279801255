#pragma once
// Shared pieces of the device-operation tests: a runtime for a pty or for the simulator,
// a Korvane peer that answers with the simulator's replies, and a small asynchronous
// runner.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver/fiscal/mcf_runtime.hpp"
#include "driver/mock/mock_device.hpp"
#include "driver/mock/mock_device_state.hpp"
#include "tests/support/korvane_device_peer.hpp"

namespace eovanti::testing {

inline DriverProfileConfig device_config(std::string port, bool mock = false) {
  DriverProfileConfig config;
  config.device_kind = DeviceKind::Korvane;
  config.device_port = std::move(port);
  config.device_baud = 9600;
  config.device_write_timeout_ms = 500;
  config.device_auto_detect_timeout_ms = 300;
  config.mcf_mock = mock;
  return config;
}

inline std::shared_ptr<McfRuntime> make_runtime(DriverProfileConfig config) {
  return std::make_shared<McfRuntime>(std::move(config), std::make_shared<MockDeviceState>());
}

// Answers every request with what the simulator would answer, as a device would.
class SimulatedDeviceScript {
 public:
  KorvanePeerAnswer operator()(const KorvaneRequest& request) {
    std::lock_guard lock(mutex_);
    auto answer = mock_handle_command(state_, request.cmd, request.data);
    KorvanePeerAnswer out;
    out.data = answer ? *answer : "E:" + answer.error();
    return out;
  }

 private:
  std::mutex mutex_;
  MockDeviceState state_;
};

// Wraps a simulated device so that a test can change single answers.
inline KorvanePeerScript simulated_device(std::function<void(const KorvaneRequest&, KorvanePeerAnswer&)> tweak = {}) {
  auto device = std::make_shared<SimulatedDeviceScript>();
  return [device, tweak = std::move(tweak)](const KorvaneRequest& request) {
    auto answer = (*device)(request);
    if (tweak) tweak(request, answer);
    return answer;
  };
}

// An io_context run by its own thread for the life of the object.
class AsyncRunner {
 public:
  AsyncRunner() : work_(boost::asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
  ~AsyncRunner() {
    work_.reset();
    context_.stop();
    thread_.join();
  }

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
