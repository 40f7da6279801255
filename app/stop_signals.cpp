#include "app/stop_signals.hpp"

#include <chrono>
#include <csignal>
#include <memory>

#include <boost/asio/signal_set.hpp>

#include "driver/logging/log.hpp"

namespace eovanti {

void end_on_stop_signals_after_logs(boost::asio::io_context& context) {
  auto signals = std::make_shared<boost::asio::signal_set>(context, SIGTERM, SIGINT);
  signals->async_wait([signals](const boost::system::error_code& error, int number) {
    if (error) return;  // the runtime is going away
    // An output nobody reads any more must not keep the process alive.
    flush_logs_within(std::chrono::seconds(1));
    std::signal(number, SIG_DFL);
    std::raise(number);
  });
}

}  // namespace eovanti
