#pragma once
// The handler of one command received on the hosted-service link.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

namespace eovanti {

struct McfRuntime;

// Handles one command text (exactly as received) for the profile of the given runtime
// and yields the reply text, or nullopt when the command is not answered. It runs in a
// task of its own on the asynchronous runtime's workers and may outlive the connection
// that received the command. An exception leaving it ends that connection.
using WsDispatchFn = std::function<boost::asio::awaitable<std::optional<std::string>>(
    std::shared_ptr<McfRuntime> runtime, std::string text)>;

}  // namespace eovanti
