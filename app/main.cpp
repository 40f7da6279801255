// The e-ovanti executable: the background driver (--driver-only) or the desktop window.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include "app/command_line.hpp"
#include "driver/common/exception_text.hpp"
#include "driver/logging/log.hpp"
#include "driver/startup/run_driver.hpp"
#include "gui/service/executable_path.hpp"
#include "gui/window/desktop_window.hpp"

namespace {

std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Threads of the asynchronous runtime, the main thread included. The runtime only waits
// for the network and hands blocking work to the blocking pool: two threads keep it
// multi-threaded without handing every event from one idle thread to another.
constexpr unsigned kRuntimeThreads = 2;

// Runs the driver on a multi-threaded runtime until it returns.
int run_driver_mode() {
  using namespace eovanti;
  log_info(log_target::entry, "Starting driver in interactive mode");
  std::unique_ptr<boost::asio::io_context> context;
  std::vector<std::thread> workers;
  try {
    context = std::make_unique<boost::asio::io_context>(static_cast<int>(kRuntimeThreads));
  } catch (const std::exception& e) {
    std::cerr << "fatal: the asynchronous runtime could not be created: " << e.what() << "\n";
    return 101;
  }
  auto guard = boost::asio::make_work_guard(*context);
  try {
    for (unsigned i = 1; i < kRuntimeThreads; ++i) workers.emplace_back([&] { context->run(); });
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
  std::quick_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace eovanti;
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command_line = parse_command_line(arguments, read_env);
  if (!command_line.args) return command_line.exit_status;
  const Args args = *command_line.args;

  install_logging();
  if (args.service) {
    log_error(log_target::entry, "Service mode is only available on Windows");
    return 1;
  }
  if (args.driver_only) return run_driver_mode();

  log_info(log_target::entry, "Starting desktop mode (GUI only)");
  // The process ends without static destructors in every desktop outcome: the window's
  // worker and service threads are detached and may still be running.
  std::optional<std::string> executable;
  if (const auto path = gui::current_executable_path()) executable = path->string();
  if (should_relaunch_detached(::isatty(STDOUT_FILENO) == 1, read_env, executable)) {
    relaunch_detached(*executable, arguments);
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  const auto outcome = gui::run_desktop_window();
  if (!outcome) {
    log_error(log_target::entry, "GUI failed: {}", outcome.error());
    std::fflush(nullptr);
    std::quick_exit(1);
  }
  log_info(log_target::entry, "GUI closed");
  std::fflush(nullptr);
  std::quick_exit(0);
}
