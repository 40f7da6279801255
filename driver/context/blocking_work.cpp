#include "driver/context/blocking_work.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "driver/common/exception_text.hpp"

namespace eovanti {

namespace {
// Device operations, journal work and listings of every profile share these threads;
// a device exchange may block one of them for 30 s. A thread without work for the idle
// limit ends.
constexpr std::size_t kBlockingThreads = 16;
constexpr std::chrono::seconds kBlockingIdleLimit{30};
}  // namespace

BlockingPool& blocking_pool() {
  // Deliberately never destroyed: joining at exit would wait for blocked port reads.
  static auto* pool = new BlockingPool(kBlockingThreads, kBlockingIdleLimit);
  return *pool;
}

std::string blocking_task_failed_text(std::string_view task, std::string_view message) {
  return fmt::format("la tâche bloquante {} a échoué : {}", task, message);
}

std::string blocking_task_cancelled_text(std::string_view task) {
  return fmt::format("la tâche bloquante {} a été annulée", task);
}

namespace blocking_detail {

std::string current_exception_message() { return exception_message(std::current_exception()); }

}  // namespace blocking_detail

}  // namespace eovanti
