#include "driver/ws_client/ws_session_events.hpp"

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace eovanti {

namespace {

SessionEvent command_end(bool failed, std::optional<std::string> reply) {
  SessionEvent event;
  event.kind = SessionEvent::Kind::CommandEnded;
  event.command_failed = failed;
  event.reply = std::move(reply);
  return event;
}

}  // namespace

boost::asio::awaitable<void> deliver_command_end(std::weak_ptr<EventChannel> target, bool failed,
                                                 std::optional<std::string> reply) {
  std::shared_ptr<EventChannel> events = target.lock();
  if (!events) co_return;
  // Fails at once when the connection has ended in the meantime (channel closed).
  co_await events->async_send(boost::system::error_code{}, command_end(failed, std::move(reply)),
                              boost::asio::as_tuple(boost::asio::use_awaitable));
}

void hand_command_end(const std::weak_ptr<EventChannel>& target, const boost::asio::any_io_executor& strand,
                      bool failed, std::optional<std::string> reply) {
  std::shared_ptr<EventChannel> events = target.lock();
  if (!events) return;
  SessionEvent event = command_end(failed, std::move(reply));
  // Passed as a copy: a refused event stays whole for the wait below.
  if (events->try_send(boost::system::error_code{}, event)) return;
  boost::asio::co_spawn(strand, deliver_command_end(target, failed, std::move(event.reply)), boost::asio::detached);
}

}  // namespace eovanti
