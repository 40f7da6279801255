/*
 * Checks which device family handles each profile kind by counting the simulator's log lines.
 * device_operations_for, given Korvane, Datamega or Auto, reaches the Korvane simulator, while
 * datamega_device_operations drives the Datamega simulator through read_info, probe and
 * certify_invoice.
 */
#include <gtest/gtest.h>

#include <memory>

#include "driver/device_family/device_operations.hpp"
#include "driver/korvane/mock_device_state.hpp"
#include "driver/logging/log.hpp"
#include "tests/support/async_runner.hpp"

namespace eovanti {
namespace {

using testing::AsyncRunner;

// Builds a mock profile whose port path does not exist. Both device kinds are set to `kind`, and
// the tax map matches the one the Datamega simulator tests use.
std::shared_ptr<McfRuntime> simulated_profile(DeviceKind kind) {
  DriverProfileConfig config;
  config.device_kind = kind;
  config.mcf_mock_device_kind = kind;
  config.device_port = "/nonexistent/ttyFAM0";
  config.mcf_mock = true;
  config.datamega_tax_map = {{"A", 'T'}, {"B", 'R'}, {"C", 'E'}};
  return std::make_shared<McfRuntime>(std::move(config), std::make_shared<MockDeviceState>());
}

// One article at 118 with tax A, paid in full with payment type E.
DeviceInvoice one_article_bill() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "F-1";
  ProductInput p;
  p.label = "Riz";
  p.tax = "A";
  p.price = 118;
  inv.products.push_back(p);
  inv.payments.push_back(PaymentInput{"E", 118});
  return inv;
}

// Auto and Datamega profiles are included: for all three kinds, the dispatch logs exactly one MCF
// mock line and no Datamega line.
TEST(DeviceOperations, DispatchDrivesEveryProfileWithTheKorvaneOperations) {
  AsyncRunner runner;
  for (const auto kind : {DeviceKind::Korvane, DeviceKind::Datamega, DeviceKind::Auto}) {
    auto rt = simulated_profile(kind);
    LogCapture cap;
    const auto ops = device_operations_for(rt->config);
    const auto info = runner.run(ops.read_info(rt));
    ASSERT_TRUE(info) << error_display(info.error());
    // The Korvane simulator's identity, not the Datamega one.
    EXPECT_NE(info->mid, "MOCK-DATAMEGA");
    EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 1u);
    EXPECT_EQ(cap.count("[mock] Appel Datamega simulé (MCF_MOCK=true)"), 0u);
  }
}

TEST(DeviceOperations, DatamegaOperationsRunTheDatamegaFamily) {
  AsyncRunner runner;
  auto rt = simulated_profile(DeviceKind::Datamega);
  LogCapture cap;
  const auto ops = datamega_device_operations();

  const auto info = runner.run(ops.read_info(rt));
  ASSERT_TRUE(info) << error_display(info.error());
  EXPECT_EQ(info->mid, "MOCK-DATAMEGA");
  ASSERT_TRUE(runner.run(ops.probe(rt)));
  const auto certified = runner.run(ops.certify_invoice(rt, one_article_bill(), nullptr));
  ASSERT_TRUE(certified) << error_display(certified.error());
  EXPECT_EQ(certified->bill_counter, "MOCK-RECEIPT-1");
  EXPECT_EQ(certified->security_code, "MOCK");
  // The three calls, read_info, probe and certify_invoice, leave three Datamega mock lines in
  // total and no MCF line.
  EXPECT_EQ(cap.count("[mock] Appel Datamega simulé (MCF_MOCK=true)"), 3u);
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 0u);
}

}  // namespace
}  // namespace eovanti
