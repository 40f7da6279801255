// One poll of a real e-ovanti driver (--driver-only, simulated device) on a free
// loopback port, with the target built from a default configuration.

#include <gtest/gtest.h>

#include "gui/config/gui_config.hpp"
#include "gui/status/driver_probe.hpp"
#include "gui/status/http_get.hpp"
#include "gui/status/probe_targets.hpp"
#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

TEST(RealDriverPoll, HealthyExpectedSimulatedAndConfirmed) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "1"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out();

  GuiConfig config;
  config.profiles.front().driver_port = run.port();
  const ProbeTargetList targets = build_probe_targets(config);
  ASSERT_EQ(targets.size(), 1u);

  const HttpGetter client = [](const HttpGetRequest& request) { return http_get(request); };
  const ProfileStatus status = poll_driver_health(client, targets.front());
  EXPECT_EQ(status.message, std::nullopt) << *status.message;
  EXPECT_TRUE(status.health_ok);
  EXPECT_TRUE(status.backend_ok);
  EXPECT_FALSE(status.mismatch);
  EXPECT_TRUE(status.mock);
  EXPECT_TRUE(status.status_monitor);
  EXPECT_EQ(status.version, "1.0.0");
  EXPECT_EQ(status.mcf_id, 1u);
  EXPECT_EQ(status.process_id, static_cast<std::uint32_t>(run.process().pid()));
  EXPECT_EQ(status.baud, 115200u);
  EXPECT_EQ(status.dtr, "auto");
  EXPECT_EQ(status.write_timeout_ms, 3000u);
  // The /check of the same process probed the simulator: its answer is what shows.
  EXPECT_TRUE(status.connected);
  EXPECT_FALSE(status.busy);
  ASSERT_TRUE(status.last_response_at.has_value());
  EXPECT_TRUE(status.last_response_at->ends_with("+00:00")) << *status.last_response_at;

  // The window's requests carry the monitor header: the driver logs neither.
  const auto health = run.get("/health");
  ASSERT_TRUE(health);
  ASSERT_TRUE(run.process().wait_for_output("[http] GET /health → 200 (", milliseconds(2000)));
  const std::string& out = run.process().out();
  const std::size_t first = out.find("[http] GET /health");
  EXPECT_EQ(out.find("[http] GET /health", first + 1), std::string::npos) << out;
  EXPECT_EQ(out.find("[http] GET /check"), std::string::npos) << out;
}

}  // namespace
}  // namespace eovanti::testing
