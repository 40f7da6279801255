/*
 * Checks the one-shot handoff of make_service_action_channel. A first send succeeds and a second
 * is refused, and receiving leaves sender_gone false. A send to a destroyed receiver returns
 * false, and a receiver whose sender was destroyed reports that and gets nothing within the wait.
 */
#include "gui/service/service_action_channel.hpp"

#include <gtest/gtest.h>

namespace eovanti::gui {
namespace {

using namespace std::chrono_literals;

TEST(ServiceActionChannel, CarriesOneResultAndToleratesAGoneReceiver) {
  {
    auto [sender, receiver] = make_service_action_channel();
    EXPECT_FALSE(receiver.try_receive().has_value());
    EXPECT_FALSE(receiver.sender_gone());
    EXPECT_TRUE(sender.send(ServiceActionResult::done("ok", ServiceStatus::Running)));
    EXPECT_FALSE(sender.send(ServiceActionResult::failed("again")));
    EXPECT_EQ(receiver.try_receive(), ServiceActionResult::done("ok", ServiceStatus::Running));
    EXPECT_FALSE(receiver.try_receive().has_value());
    EXPECT_FALSE(receiver.sender_gone());
  }
  {
    auto [sender, receiver] = make_service_action_channel();
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send(ServiceActionResult::failed("lost")));
  }
  {
    auto [sender, receiver] = make_service_action_channel();
    { auto dropped = std::move(sender); }
    EXPECT_TRUE(receiver.sender_gone());
    EXPECT_FALSE(receiver.receive_for(10ms).has_value());
  }
}

}  // namespace
}  // namespace eovanti::gui
