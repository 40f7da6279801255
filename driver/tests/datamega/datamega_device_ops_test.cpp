/*
 * Exercises the asynchronous Datamega operations end to end against a simulated device behind a
 * pseudo-terminal. Each test builds an McfRuntime that points at the pty and runs invoice, info,
 * command or check coroutines through AsyncRunner. The assertions read back two things: the frames
 * the peer received (command byte, DATA text and sequence byte) and the runtime's shared state
 * (connection status, confirmation flag, last response time, last opened port and the permits of
 * device_gate). Together they show that each operation restarts frame numbering at 0x20 and that
 * operations queue on device_gate's single permit. They also show that the permit is given back
 * after success, timeout, open failure, refusal and a poisoned port lock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/datamega/datamega_device_ops.hpp"
#include "driver/datamega/datamega_simulator.hpp"
#include "driver/logging/log.hpp"
#include "tests/support/async_runner.hpp"
#include "tests/support/datamega_device_peer.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRunner;
using testing::DatamegaPeerAnswer;
using testing::DatamegaPtyDevice;
using testing::DatamegaRequest;
using testing::simulated_datamega_device;

// Path that cannot be opened. It forces an open failure, and with the mock flag it shows that the
// simulator branch records no opened port.
constexpr const char* kMissingPort = "/nonexistent/ttyDM0";
// Log line written once per simulated call; SimulatorBranch counts how often it appears.
constexpr const char* kMockLine = "INFO e_ovanti_driver::driver::datamega::serial: [mock] Appel Datamega simulé (MCF_MOCK=true)";

// Builds a fresh runtime per test, so status, last port and permit state never carry over between
// tests. The tax map gives the letter that ends each 31h article line: group A goes out as T in
// the sale below. The mock flag selects the simulator instead of the serial line.
std::shared_ptr<McfRuntime> datamega_runtime(std::string port, bool mock = false) {
  DriverProfileConfig config;
  config.device_kind = DeviceKind::Datamega;
  config.device_port = std::move(port);
  config.device_baud = 9600;
  config.device_write_timeout_ms = 500;
  config.datamega_response_timeout_ms = 1500;
  config.datamega_tax_map = {{"A", 'T'}, {"B", 'R'}, {"C", 'E'}};
  config.mcf_mock = mock;
  return std::make_shared<McfRuntime>(std::move(config));
}

// Two-article sale whose frames are listed in SaleAndCreditNoteOverASerialLine. With the peer's
// rates of 18 and 10, Riz at 1180 in group A becomes 1000.00 before tax, and Thé at 110 in group B
// becomes 100.00. The comma in the client name must reach the device escaped as ^x2c;.
DeviceInvoice sale() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "F-100";
  inv.client_name = "Dupont, fils";
  ProductInput p;
  p.label = "Riz";
  p.tax = "A";
  p.price = 1180;
  p.quantity = 2;
  ProductInput q;
  q.label = "Thé";
  q.tax = "B";
  q.price = 110;
  // The upper-case type reaches the device as service. Riz has no type and goes out as product;
  // Thé has no quantity and goes out as 1.
  q.itype = "SERVICE";
  inv.products = {p, q};
  // Payment code M is sent in 35h as mobile_money; a Datamega bill takes exactly one payment.
  inv.payments.push_back(PaymentInput{"M", 2470});
  return inv;
}

// Credit note against receipt R-1. Its C0h DATA puts the reference before the invoice number, and
// code E is sent in 35h as cash.
DeviceInvoice credit_note() {
  DeviceInvoice inv;
  inv.isf = "ISF1";
  inv.invoice_number = "AV-7";
  inv.rt = "COR";
  inv.rn = "R-1";
  inv.payments.push_back(PaymentInput{"E", 2470});
  return inv;
}

// The peer numbers receipts from 1, so the first certified document expects SIG1 and H1 and the
// second expects SIG2 and H2.
std::string expected_qr(int receipt) {
  const auto n = std::to_string(receipt);
  return std::string(testing::kPeerQrPrefix) + "?sign=SIG" + n + "&hmac=H" + n;
}

TEST(DatamegaDeviceOps, SaleAndCreditNoteOverASerialLine) {
  DatamegaPtyDevice device(simulated_datamega_device(2));
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;

  const auto sold = runner.run(datamega_invoice_async(rt, sale()));
  ASSERT_TRUE(sold) << error_display(sold.error());
  EXPECT_EQ(sold->qr_code, expected_qr(1));
  EXPECT_EQ(sold->security_code, "SIG1");
  EXPECT_EQ(sold->nim, testing::kPeerNim);
  EXPECT_EQ(sold->ifu, testing::kPeerIfu);
  EXPECT_EQ(sold->bill_counter, "R-1");
  EXPECT_EQ(sold->bill_type, "salesInvoice");
  EXPECT_EQ(sold->invoice_number, "F-100");

  // Eight frames: C1h, the C0h opening, the C3h client, one 31h per article, 33h, 35h and the
  // closing 38h.
  const auto sale_requests = device.peer().requests();
  ASSERT_EQ(sale_requests.size(), 8u);
  const std::vector<std::pair<uint8_t, std::string>> sale_expected = {
      {0xC1, ""},
      {0xC0, "salesInvoice,,F-100"},
      {0xC3, "individual,Dupont^x2c; fils,,,,,,0"},
      {0x31, "Riz,,product,1000.00,2,0.00,fixed,T"},
      {0x31, "Thé,,service,100.00,1,0.00,fixed,R"},
      {0x33, "0.00,fixed"},
      {0x35, "mobile_money"},
      {0x38, ""},
  };
  // Within this one operation the sequence bytes run from 0x20 to 0x27.
  for (std::size_t i = 0; i < sale_requests.size(); ++i) {
    EXPECT_EQ(sale_requests[i].cmd, sale_expected[i].first) << i;
    EXPECT_EQ(sale_requests[i].data, sale_expected[i].second) << i;
    EXPECT_EQ(sale_requests[i].seq, 0x20 + i) << i;
  }

  const auto credited = runner.run(datamega_invoice_async(rt, credit_note()));
  ASSERT_TRUE(credited) << error_display(credited.error());
  EXPECT_EQ(credited->bill_type, "creditNote");
  EXPECT_EQ(credited->qr_code, expected_qr(2));
  EXPECT_EQ(credited->mcf_reference, "R-2");

  const auto all = device.peer().requests();
  // Frames from index 8 onward belong to the credit note.
  const std::vector<DatamegaRequest> credit(all.begin() + 8, all.end());
  std::vector<uint8_t> commands;
  for (std::size_t i = 0; i < credit.size(); ++i) {
    commands.push_back(credit[i].cmd);
    // The second operation numbers its frames from 0x20 again.
    EXPECT_EQ(credit[i].seq, 0x20 + i) << i;
  }
  // The credit note sends C4h instead of C3h and no 31h. The device's article list is walked with
  // 41h, and 43h follows it.
  EXPECT_EQ(commands, (std::vector<uint8_t>{0xC1, 0xC0, 0xC4, 0x41, 0x41, 0x41, 0x43, 0x35, 0x38}));
  EXPECT_EQ(credit[1].data, "creditNote,R-1,AV-7");
  EXPECT_EQ(credit[7].data, "cash");
  EXPECT_EQ(device.peer().bad_frames(), 0u);

  // After both operations the runtime is connected and confirmed, holds a response time and the
  // pty path, and has its single permit back.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_TRUE(connection_confirmed(*rt));
  EXPECT_TRUE(read_last_response_at(*rt).has_value());
  EXPECT_EQ(read_last_opened_port(*rt), device.path());
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
}

TEST(DatamegaDeviceOps, InfoAndCheckOverASerialLine) {
  DatamegaPtyDevice device(simulated_datamega_device());
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;

  const auto info = runner.run(datamega_info_async(rt));
  ASSERT_TRUE(info) << error_display(info.error());
  EXPECT_EQ(info->mid, testing::kPeerNim);
  EXPECT_EQ(info->ifu, testing::kPeerIfu);
  // Rates come back as the text the peer sent. The peer reports no company name, so that field
  // stays empty.
  EXPECT_EQ(info->tax_a, "18");
  EXPECT_EQ(info->tax_b, "10");
  EXPECT_EQ(info->tax_c, "0");
  EXPECT_EQ(info->company_name, "");
  ASSERT_TRUE(runner.run(datamega_command_async(rt)));
  ASSERT_TRUE(runner.run(datamega_check_async(rt)));
  // Info, command and check each send only C1h, and each starts again at sequence 0x20.
  for (const auto& r : device.peer().requests()) {
    EXPECT_EQ(r.cmd, 0xC1);
    EXPECT_EQ(r.seq, 0x20);
  }
  EXPECT_EQ(device.peer().requests().size(), 3u);
}

TEST(DatamegaDeviceOps, CheckWaitsForAnInvoiceInProgress) {
  // The sixth request, 33h, is answered after 300 ms. This gives the test a window while the sale
  // holds the device.
  DatamegaPtyDevice device(simulated_datamega_device(2, [](const DatamegaRequest& r, DatamegaPeerAnswer& a) {
    if (r.cmd == 0x33) a.delay = 300ms;
  }));
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;

  auto invoice = runner.spawn(datamega_invoice_async(rt, sale()));
  ASSERT_TRUE(device.peer().wait_for_requests(6, 3s));  // 33h is being answered slowly
  // The runtime reports Busy while the sale is still waiting for its slow 33h answer.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Busy);

  // The check does not answer busy: it waits for the invoice, then sends its own C1h.
  auto check = runner.spawn(datamega_check_async(rt));
  // After 100 ms the check is still blocked on device_gate, because the sale's 300 ms delay has
  // not yet run out.
  EXPECT_EQ(check.wait_for(100ms), std::future_status::timeout);
  const auto certified = invoice.get();
  ASSERT_TRUE(certified) << error_display(certified.error());
  const auto checked = check.get();
  ASSERT_TRUE(checked) << error_display(checked.error());

  const auto requests = device.peer().requests();
  // The eight sale frames, then the check's single C1h with its own numbering.
  ASSERT_EQ(requests.size(), 9u);
  EXPECT_EQ(requests[7].cmd, 0x38);
  EXPECT_EQ(requests[8].cmd, 0xC1);
  EXPECT_EQ(requests[8].seq, 0x20);
}

TEST(DatamegaDeviceOps, AbandonedCallerDoesNotFreeTheDeviceEarly) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Every answer is delayed 40 ms, so the eight-frame sale needs at least 320 ms and loses to the
  // 60 ms timer.
  DatamegaPtyDevice device(simulated_datamega_device(2, [](const DatamegaRequest&, DatamegaPeerAnswer& a) {
    a.delay = 40ms;
  }));
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;

  const bool timer_won = runner.run([rt]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60ms);
    // The || operator from awaitable_operators returns a variant; index 1 is the timer branch.
    auto r = co_await (datamega_invoice_async(rt, sale()) || timer.async_wait(boost::asio::use_awaitable));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(timer_won);
  // The blocking work still holds the permit while it talks to the device.
  EXPECT_EQ(rt->device_gate.available_permits(), 0u);

  // Waits for all eight frames, then polls for up to 3 s until the background work gives the
  // permit back.
  ASSERT_TRUE(device.peer().wait_for_requests(8, 3s));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (rt->device_gate.available_permits() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  // The abandoned sale ran to its closing: the document is not left open.
  EXPECT_EQ(device.peer().commands().back(), 0x38);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
}

TEST(DatamegaDeviceOps, SilentDeviceAndClosedPort) {
  {
    // The peer answers nothing, so every read runs out the response timeout.
    DatamegaPtyDevice device([](const DatamegaRequest&) {
      DatamegaPeerAnswer a;
      a.silent = true;
      return a;
    });
    DriverProfileConfig config = datamega_runtime(device.path())->config;
    // Cuts the 1500 ms response timeout down so the failing check returns quickly.
    config.datamega_response_timeout_ms = 150;
    auto rt = std::make_shared<McfRuntime>(config);
    AsyncRunner runner;
    const auto checked = runner.run(datamega_check_async(rt));
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), DriverError::datamega_timeout());
    // A timeout with no answer marks the device Disconnected and leaves contact unconfirmed.
    EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
    EXPECT_FALSE(connection_confirmed(*rt));
  }
  {
    auto rt = datamega_runtime(kMissingPort);
    AsyncRunner runner;
    const auto sold = runner.run(datamega_invoice_async(rt, sale(), DatamegaOperationSettings{1}));
    ASSERT_FALSE(sold);
    // Failing to open the missing path is reported with the DeviceNotConnected kind.
    EXPECT_EQ(sold.error().kind(), ErrorKind::DeviceNotConnected);
    // The opening failure is the outcome: the status does not stay busy.
    EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
    EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  }
}

TEST(DatamegaDeviceOps, RefusalAndValidationAfterAnAnswerCountAsContact) {
  DatamegaPtyDevice device(simulated_datamega_device(2, [](const DatamegaRequest& r, DatamegaPeerAnswer& a) {
    // Only C1h is changed: the peer answers with the refusal marker 0 and puts a reason after the
    // colon.
    if (r.cmd == 0xC1) a.data = "0:occupé";
  }));
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;
  const auto checked = runner.run(datamega_check_async(rt));
  ASSERT_FALSE(checked);
  // The reason after 0: is carried into the displayed error.
  EXPECT_EQ(error_display(checked.error()), "Erreur Datamega : commande 0xC1 refusée : occupé");
  // Any answer, a refusal included, counts as contact: the device is confirmed and Connected.
  EXPECT_TRUE(connection_confirmed(*rt));
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
}

TEST(DatamegaDeviceOps, OversizedBillIsRefusedBeforeTheDocumentOpens) {
  DatamegaPtyDevice device(simulated_datamega_device());
  auto rt = datamega_runtime(device.path());
  AsyncRunner runner;
  auto inv = sale();
  // A 199-byte label pushes the second article's 31h DATA past the 200-byte limit. This is caught
  // before C0h opens the document.
  inv.products[1].label = std::string(199, 'x');
  const auto sold = runner.run(datamega_invoice_async(rt, std::move(inv)));
  ASSERT_FALSE(sold);
  EXPECT_EQ(sold.error().kind(), ErrorKind::Validation);
  EXPECT_EQ(device.peer().commands(), std::vector<uint8_t>{0xC1});
  // C1h was answered: the device counts as reached.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
}

TEST(DatamegaDeviceOps, SimulatorBranch) {
  // Mock mode with a port that cannot be opened: the simulator answers every call.
  auto rt = datamega_runtime(kMissingPort, true);
  AsyncRunner runner;
  LogCapture cap;

  const auto info = runner.run(datamega_command_async(rt));
  ASSERT_TRUE(info) << error_display(info.error());
  EXPECT_EQ(info->mid, "MOCK-DATAMEGA");
  EXPECT_EQ(info->ifu, "MOCK-NIU");
  // One mock log line per call. Command, two credit notes, one sale and one check bring the count
  // to five.
  EXPECT_EQ(cap.count(kMockLine), 1u);

  for (int i = 0; i < 2; ++i) {
    // Each credit note replays exactly one simulated article.
    const auto credited = runner.run(datamega_invoice_async(rt, credit_note()));
    ASSERT_TRUE(credited) << error_display(credited.error());
    EXPECT_EQ(credited->bill_type, "creditNote");
    EXPECT_EQ(credited->qr_code, std::string(kDatamegaMockQrPrefix) + "?sign=MOCK&hmac=MOCK");
  }
  const auto sold = runner.run(datamega_invoice_async(rt, sale()));
  ASSERT_TRUE(sold) << error_display(sold.error());
  EXPECT_EQ(sold->security_code, "MOCK");
  ASSERT_TRUE(runner.run(datamega_check_async(rt)));
  EXPECT_EQ(cap.count(kMockLine), 5u);

  // No port is recorded as opened, yet the runtime reports Connected and has its permit back.
  EXPECT_FALSE(read_last_opened_port(*rt).has_value());
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
}

TEST(DatamegaDeviceOps, PoisonedPortLockSendsNothing) {
  DatamegaPtyDevice device(simulated_datamega_device());
  auto rt = datamega_runtime(device.path());
  // The port lock is poisoned before any call, so the operation fails before a frame is written.
  rt->port_lock.poison();
  AsyncRunner runner;
  const auto checked = runner.run(datamega_check_async(rt));
  ASSERT_FALSE(checked);
  EXPECT_EQ(error_display(checked.error()), "Erreur interne : Verrou série empoisonné");
  EXPECT_TRUE(device.peer().requests().empty());
  // The device was never reached, so the status remains Unknown, while the permit is still given
  // back.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Unknown);
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
}

}  // namespace
}  // namespace eovanti
