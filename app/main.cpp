// The e-ovanti executable: the background driver (--driver-only), or the desktop window,
// which lives in e-ovanti-gui beside it so that driver mode never loads the window's
// libraries.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/entry_start.hpp"
#include "app/sibling_program.hpp"
#include "app/stop_signals.hpp"
#include "driver/common/exception_text.hpp"
#include "driver/logging/log.hpp"
#include "driver/startup/run_driver.hpp"

namespace {

// Threads of the asynchronous runtime, the main thread included: one per processor core
// this process may run on. Blocking work goes to the blocking pool, whose threads start
// only when work waits for one.
unsigned runtime_threads() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The exit status of a driver that ended: it runs until the process is stopped, so its
// end means that it could not run (configuration refused at start, no profile ready, no
// task left); the log says why. A supervisor restarts it either way.
constexpr int kDriverEndedStatus = 3;

// Runs the driver on a multi-threaded runtime until it returns, then ends the process
// with kDriverEndedStatus. (A stop signal ends the process by that signal.)
int run_driver_mode() {
  using namespace eovanti;
  log_info(log_target::entry, "Starting driver in interactive mode");
  const unsigned threads = runtime_threads();
  std::unique_ptr<boost::asio::io_context> context;
  std::vector<std::thread> workers;
  try {
    context = std::make_unique<boost::asio::io_context>(static_cast<int>(threads));
  } catch (const std::exception& e) {
    std::cerr << "fatal: the asynchronous runtime could not be created: " << e.what() << "\n";
    return 101;
  }
  auto guard = boost::asio::make_work_guard(*context);
  end_on_stop_signals_after_logs(*context);
  try {
    for (unsigned i = 1; i < threads; ++i) {
      workers.emplace_back([&] {
        ::pthread_setname_np(::pthread_self(), "runtime-worker");
        context->run();
      });
    }
  } catch (const std::exception& e) {
    std::cerr << "fatal: the asynchronous runtime could not be created: " << e.what() << "\n";
    std::fflush(nullptr);
    std::quick_exit(101);
  }
  boost::asio::co_spawn(*context, run_driver(), [&](std::exception_ptr error) {
    if (error) log_error(log_target::driver, "[runtime] Arrêt du driver : {}", exception_message(error));
    // Tasks still running (device work on the blocking pool included) are dropped.
    context->stop();
  });
  context->run();  // the main thread is one of the runtime's threads
  context->stop();
  for (auto& t : workers) t.join();
  std::fflush(nullptr);
  std::quick_exit(kDriverEndedStatus);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace eovanti;
#if defined(__GLIBC__)
  // One malloc arena for the whole process: its few threads mostly wait, and each arena
  // of its own would keep tens of KiB of free memory dirty (measured: no cost to the
  // diagnostics API under load).
  mallopt(M_ARENA_MAX, 1);
#endif
  const auto start = start_entry(argc, argv);
  if (!start) return start.error();
  if (start->args.driver_only) return run_driver_mode();

  // Desktop mode: this process becomes the window program, same arguments and
  // environment; it writes desktop mode's lines itself.
  const std::string failure = exec_beside(kWindowProgram, argv);
  log_info(log_target::entry, "Starting desktop mode (GUI only)");
  log_error(log_target::entry, "GUI failed: {}", failure);
  return 1;
}
