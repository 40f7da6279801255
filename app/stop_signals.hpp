#pragma once
// The driver stopped by a signal (SIGTERM from the service manager, SIGINT from a
// terminal): the log lines still waiting for the writer thread are written first, then
// the process ends by that same signal, as it would without this (same status for the
// parent).

#include <boost/asio/io_context.hpp>

namespace eovanti {

// Listens for SIGTERM and SIGINT on the runtime: on either, writes the pending log lines
// (waiting at most one second for the output to take them) and ends the process by the
// signal. Lives as long as the runtime.
void end_on_stop_signals_after_logs(boost::asio::io_context& context);

}  // namespace eovanti
