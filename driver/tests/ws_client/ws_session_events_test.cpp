#include "driver/ws_client/ws_session_events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace eovanti {
namespace {

namespace asio = boost::asio;

// What a connection's loop took from its channel.
struct Taken {
  std::vector<SessionEvent> events;
  bool ended = false;
};

// The loop's side: takes one event, or notes that the channel was closed.
asio::awaitable<void> take_event(std::shared_ptr<EventChannel> events, Taken& taken) {
  auto [ec, event] = co_await events->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    taken.ended = true;
  } else {
    taken.events.push_back(std::move(event));
  }
}

// The end of a command reaches the loop whole, whether the loop waits for an event when
// it is handed over or only asks for one later (a PING write under way): a reply lost
// there would be a signed result never sent.
TEST(WsSessionEvents, CommandEndReachesTheLoopWhetherItWaitsOrNot) {
  struct Case {
    const char* name;
    bool loop_waits;
    bool failed;
    std::optional<std::string> reply;
  };
  const Case cases[] = {
      {"loop waiting, reply", true, false, std::string(200'000, 'r')},
      {"loop busy, reply", false, false, std::string(200'000, 'r')},
      {"loop busy, failed task", false, true, std::nullopt},
      {"loop waiting, no reply", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    asio::any_io_executor strand = asio::make_strand(io);
    auto events = std::make_shared<EventChannel>(strand, 0);
    Taken taken;
    if (c.loop_waits) {
      asio::co_spawn(strand, take_event(events, taken), asio::detached);
      io.poll();  // the loop now waits in its receive
      ASSERT_TRUE(taken.events.empty());
    }
    asio::dispatch(strand, [&, weak = std::weak_ptr<EventChannel>(events)] {
      hand_command_end(weak, strand, c.failed, c.reply);
    });
    io.poll();
    if (!c.loop_waits) {
      ASSERT_TRUE(taken.events.empty());
      asio::co_spawn(strand, take_event(events, taken), asio::detached);
    }
    io.run();
    ASSERT_EQ(taken.events.size(), 1u);
    EXPECT_EQ(taken.events[0].kind, SessionEvent::Kind::CommandEnded);
    EXPECT_EQ(taken.events[0].command_failed, c.failed);
    EXPECT_EQ(taken.events[0].reply, c.reply);
  }
}

// A connection that has ended takes nothing more: a command end handed to it is dropped
// without a task left waiting, whether its channel is closed or already gone.
TEST(WsSessionEvents, CommandEndAfterTheConnectionEndedIsDropped) {
  for (const bool channel_gone : {false, true}) {
    SCOPED_TRACE(channel_gone ? "channel gone" : "channel closed");
    asio::io_context io;
    asio::any_io_executor strand = asio::make_strand(io);
    auto events = std::make_shared<EventChannel>(strand, 0);
    std::weak_ptr<EventChannel> weak = events;
    if (channel_gone) {
      events.reset();
    } else {
      events->close();
    }
    asio::dispatch(strand, [&] { hand_command_end(weak, strand, false, std::string("reply")); });
    io.run();  // returns: nothing waits
    if (!channel_gone) {
      Taken taken;
      asio::co_spawn(strand, take_event(events, taken), asio::detached);
      io.restart();
      io.run();
      EXPECT_TRUE(taken.ended);
      EXPECT_TRUE(taken.events.empty());
    }
  }
}

}  // namespace
}  // namespace eovanti
