/*
 * Runs one command's dispatch as its own coroutine, then stamps the command's request id on the
 * reply; the session spawns it on the worker executor.
 */
#include "driver/ws_client/ws_request_task.hpp"

#include <utility>

#include "driver/ws_client/bill_result_messages.hpp"
#include "driver/ws_client/ws_messages.hpp"

namespace eovanti {

std::string reply_with_request_id(std::string reply, const std::optional<std::string>& request_id) {
  if (!request_id) return reply;
  if (reply.starts_with(request_id_prefix(*request_id))) return reply;  // written with it
  return with_request_id(std::move(reply), *request_id);
}

boost::asio::awaitable<std::optional<std::string>> ws_request_task(std::shared_ptr<McfRuntime> runtime,
                                                                   WsCommand command, WsDispatchFn dispatch) {
  // Copied first: the command is moved into the dispatch, after which its id can no longer be
  // read.
  const std::optional<std::string> request_id = command.request_id;
  std::optional<std::string> reply = co_await dispatch(std::move(runtime), std::move(command));
  if (!reply) co_return std::nullopt;
  co_return reply_with_request_id(std::move(*reply), request_id);
}

}  // namespace eovanti
