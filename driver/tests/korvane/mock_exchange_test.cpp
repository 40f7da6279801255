/*
 * Checks `mock_exchange`, which sends one command to the simulated device held in an `McfRuntime`
 * and wraps the answer as a `KorvaneReply`. A refusal becomes "E:" data, the status bytes are
 * zero, the sequence is 0x20 and the command is echoed back. The device state lives in the
 * runtime, is guarded by `mock_lock`, and is created on first use when the runtime has none. Each
 * exchange pauses first; tests pass 0ms except where the default pause is measured.
 */
#include <gtest/gtest.h>

#include "driver/context/mcf_runtime.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "driver/korvane/mock_exchange.hpp"
#include "driver/korvane/connectivity_probe.hpp"
#include "driver/korvane/korvane_status.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;

// Shares one `MockDeviceState` across every exchange made on this runtime.
std::shared_ptr<McfRuntime> simulated_runtime() {
  DriverProfileConfig config;
  config.mcf_mock = true;
  return std::make_shared<McfRuntime>(config, std::make_shared<MockDeviceState>());
}

TEST(MockExchange, FillsTheWholeReplyRecord) {
  auto rt = simulated_runtime();
  struct Case {
    uint8_t cmd;
    std::string data;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0xC3, "", "R"},
      {0x42, "", "E:Commande non simulée : 0x42"},
      {0x38, "C", "E:Aucune facture ouverte"},
      {0x2B, "I2", "QUARTIER DIGITAL"},
  };
  for (const auto& c : cases) {
    auto reply = mock_exchange(*rt, c.cmd, c.data, 0ms);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->data, c.expected);
    EXPECT_EQ(reply->status, (std::array<uint8_t, 6>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(reply->seq, 0x20);
    EXPECT_EQ(reply->cmd, c.cmd);
  }
  // The runtime's frame counter stays at 0x20 after the exchanges above.
  EXPECT_EQ(*rt->frame_seq.lock().value(), 0x20);  // the simulator never numbers frames
}

TEST(MockExchange, PausesBeforeEachCommand) {
  auto rt = simulated_runtime();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(mock_exchange(*rt, 0xC3, "").has_value());
  // Without an explicit pause, the call takes at least 10ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10ms);
}

TEST(MockExchange, PoisonedLockIsAnInternalError) {
  auto rt = simulated_runtime();
  // A poisoned simulator lock turns every exchange into this internal error instead of a reply.
  rt->mock_lock.poison();
  auto reply = mock_exchange(*rt, 0xC1, "", 0ms);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error(), DriverError::internal("Verrou simulateur indisponible"));
}

TEST(MockExchange, RuntimeWithoutStateGetsAFreshDevice) {
  DriverProfileConfig config;
  // No mock state is passed in, and the first exchange creates a fresh one and keeps it.
  McfRuntime rt(config);
  auto reply = mock_exchange(rt, 0xC2, "", 0ms);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->data.starts_with("0,0,"));
  EXPECT_NE(rt.mock_state, nullptr);
}

TEST(MockExchange, StateIsKeptBetweenExchanges) {
  auto rt = simulated_runtime();
  // The second open is refused, which shows the invoice opened by the first exchange is still held
  // in the runtime.
  ASSERT_EQ(mock_exchange(*rt, 0xC0, "1,Caisse,0000000000001,FV,TTC,ISF1,INV-1", 0ms)->data, "1,1,,,,,,");
  EXPECT_EQ(mock_exchange(*rt, 0xC0, "1,Caisse,0000000000001,FV,TTC,ISF1,INV-1", 0ms)->data,
            "E:Facture déjà ouverte");
}

TEST(MockExchange, DeviceInformationAndProbeThroughTheSimulator) {
  auto rt = simulated_runtime();
  int calls = 0;
  // Counts calls so the test can confirm that `korvane_read_info` sends exactly seven commands
  // through the simulator.
  const KorvaneTransact transact = [&](uint8_t cmd, std::string_view data) {
    ++calls;
    return mock_exchange(*rt, cmd, data, 0ms);
  };
  auto info = korvane_read_info(transact);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(calls, 7);
  EXPECT_EQ(info->mid, "XX01000001-1");
  EXPECT_EQ(info->ifu, "0000000000001");
  EXPECT_EQ(info->counter, "0");
  EXPECT_EQ(info->tax_b, "18.00");
  EXPECT_EQ(info->tax_c, "10.00");
  EXPECT_EQ(info->psvb_d, "0");
  EXPECT_EQ(info->sent_count, "0");
  EXPECT_EQ(info->pending_count, "0");
  EXPECT_EQ(info->last_sync_date.size(), 14u);
  EXPECT_EQ(info->last_error, "");
  EXPECT_EQ(info->company_name, "SOCIÉTÉ DE TEST SARL");
  EXPECT_EQ(info->phone, "+000 00 00 00 00");

  auto status = mock_exchange(*rt, 0xC1, "", 0ms);
  ASSERT_TRUE(status.has_value());
  // The simulated C1h reply also passes `check_c1h_reply`.
  EXPECT_TRUE(check_c1h_reply(*status).has_value());
}

}  // namespace
}  // namespace eovanti
