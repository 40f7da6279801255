#pragma once
// An io_context run by two threads, as the driver's runtime is on two CPUs, that can tell
// how many times its threads were woken: for tests of which thread the runtime's work
// lands on.

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace eovanti::testing {

class TwoThreadRuntime {
 public:
  TwoThreadRuntime() {
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] {
#if defined(__linux__)
        {
          std::lock_guard lock(mutex_);
          tids_.push_back(static_cast<long>(::syscall(SYS_gettid)));
        }
#endif
        context_.run();
      });
    settle();
  }
  ~TwoThreadRuntime() {
    work_.reset();
    context_.stop();
    for (auto& t : threads_) t.join();
  }
  TwoThreadRuntime(const TwoThreadRuntime&) = delete;
  TwoThreadRuntime& operator=(const TwoThreadRuntime&) = delete;

  boost::asio::io_context& context() noexcept { return context_; }

  // Waits until both threads sleep (one waits for the network, one idles), for at most a
  // second; elsewhere than on Linux, waits 5 ms.
  void settle() {
#if defined(__linux__)
    for (int i = 0; i < 500 && !asleep(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
  }

  // Whether wake-ups can be counted here (Linux).
  static constexpr bool counts_wakeups() {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
  }

  // How many times the two threads went to sleep so far: once more each time one of them
  // is woken (their voluntary context switches).
  long sleeps() {
    std::lock_guard lock(mutex_);
    long total = 0;
    for (long tid : tids_) {
      std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
      }
    }
    return total;
  }

 private:
  // Whether both threads are started and sleeping (state S in /proc/self/task/TID/stat).
  bool asleep() {
    std::lock_guard lock(mutex_);
    if (tids_.size() < 2) return false;
    for (long tid : tids_) {
      std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto end_of_name = text.rfind(") ");
      if (end_of_name == std::string::npos || end_of_name + 2 >= text.size() || text[end_of_name + 2] != 'S') return false;
    }
    return true;
  }

  boost::asio::io_context context_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(context_);
  std::mutex mutex_;
  std::vector<long> tids_;
  std::vector<std::thread> threads_;
};

}  // namespace eovanti::testing
