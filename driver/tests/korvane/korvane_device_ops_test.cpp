/*
 * Runs the Korvane device operations end to end and checks both their results and the shared
 * runtime state they leave behind. Each case builds a runtime over a pty driven by the simulated
 * peer, or over the simulator with a port that cannot be opened, and runs the operation on the
 * asynchronous runner. Afterwards it reads the frame sequence counter, the connection status and
 * confirmation, the last opened port, the last operation instant, the port lock and the
 * single-permit device gate, which every operation takes and must give back. Other cases start
 * several operations at once to show that they run one after the other, that probes answer busy
 * rather than wait, and that a cancelled caller does not free the device early.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "driver/korvane/korvane_device_ops.hpp"
#include "driver/logging/log.hpp"
#include "driver/tests/korvane/device_test_support.hpp"
#include "tests/support/sample_invoice.hpp"

namespace eovanti {
namespace {

using namespace std::chrono_literals;
using testing::AsyncRunner;
using testing::device_config;
using testing::KorvanePeerAnswer;
using testing::KorvanePtyDevice;
using testing::KorvaneRequest;
using testing::make_runtime;
using testing::sample_invoice;
using testing::simulated_device;

// A path that cannot be opened. It forces the open failure, and with the mock flag set it shows
// that the simulator branch works without ever touching the port.
constexpr const char* kMissingPort = "/nonexistent/ttyKV0";

// Settings for the serial cases: a 1.5 s wait for each response and a 5 ms pause between payment
// sends. A scripted slow answer, such as the 400 ms one in the certification case, still fits
// inside a single wait.
KorvaneOperationSettings fast() {
  KorvaneOperationSettings s;
  s.exchange.response_timeout = 1500ms;
  s.payment_retry_pause = 5ms;
  return s;
}

// Reads the next frame number through the runtime's lock. A lock that cannot be taken yields 0, a
// value no case expects, so a poisoned counter shows up as a mismatch rather than a crash.
uint8_t frame_seq_of(McfRuntime& runtime) {
  auto g = runtime.frame_seq.lock();
  return g ? **g : 0;
}

// The command bytes the simulated peer records, in sending order, for one certification and for
// one information read. The information read sends 0x2B five times with different data, and the
// NAK case shows that the second of those carries "I1".
const std::vector<uint8_t> kInvoiceCommands = {0xC1, 0xC3, 0xC0, 0x31, 0x33, 0x35, 0x38};
const std::vector<uint8_t> kInfoCommands = {0xC1, 0xC2, 0x2B, 0x2B, 0x2B, 0x2B, 0x2B};

TEST(KorvaneDeviceOps, InvoiceOverASerialLine) {
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  // Every result field comes from the simulated device's answers, passed through the invoice
  // sequence.
  const auto result = runner.run(korvane_invoice_async(rt, sample_invoice(), fast()));
  ASSERT_TRUE(result) << error_display(result.error());
  EXPECT_EQ(result->nim, "XX01000001-1");
  EXPECT_EQ(result->ifu, "0000000000001");
  EXPECT_EQ(result->security_code, "MOCKSIG000001");
  EXPECT_EQ(result->bill_counter, "1");
  EXPECT_EQ(result->total_counter, "1");
  EXPECT_EQ(result->bill_type, "FV");
  EXPECT_EQ(result->invoice_number, "INV-1");
  EXPECT_EQ(result->mcf_reference, "XX01000001-1-1");
  EXPECT_EQ(result->total_amount, "2000.00");
  // The QR text joins a fixed prefix, the NIM, the signature, the IFU and the date and time with
  // semicolons. The date and time are read back from the result instead of being fixed here.
  EXPECT_EQ(result->qr_code, "BFSECEF01;XX01000001-1;MOCKSIG000001;0000000000001;" + result->datetime);

  EXPECT_EQ(device.peer().commands(), kInvoiceCommands);
  const auto requests = device.peer().requests();
  // A fresh runtime numbers its first frame 0x20 and each new command takes the next number, so
  // request i carries 0x20 + i.
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].seq, 0x20 + i);
  // The fourth request is the article line built from the sample invoice, tab separators included.
  EXPECT_EQ(requests[3].data, "Riz\tLOCBIE,B18.00%2000.00\t1000.00*2");
  // A bad_frames count of 0 shows that the peer accepted every frame the driver built.
  EXPECT_EQ(device.peer().bad_frames(), 0u);

  // Seven frames went out, so the counter now holds the number the next command would use: 0x20 +
  // 7 = 0x27.
  EXPECT_EQ(frame_seq_of(*rt), 0x27);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_TRUE(connection_confirmed(*rt));
  EXPECT_TRUE(read_last_response_at(*rt).has_value());
  EXPECT_EQ(read_last_opened_port(*rt), device.path());
  // The device gate has a single permit. Finding it back at 1 shows that a successful operation
  // releases it.
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
}

TEST(KorvaneDeviceOps, InfoOverASerialLineWithSynDelayAndNak) {
  // The peer answers the C2h request after three SYN bytes and a 50 ms delay, and it refuses the
  // first send of "I1" with one NAK. The read must still succeed.
  KorvanePtyDevice device(simulated_device([](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    if (r.cmd == 0xC2) {
      a.syn_before = 3;
      a.delay = 50ms;
    }
    if (r.cmd == 0x2B && r.data == "I1") a.naks = 1;
  }));
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;
  LogCapture cap;

  const auto info = runner.run(serial_info_async(rt, fast()));
  ASSERT_TRUE(info) << error_display(info.error());
  EXPECT_EQ(info->mid, "XX01000001-1");
  EXPECT_EQ(info->tax_b, "18.00");
  EXPECT_EQ(info->sent_count, "0");
  EXPECT_EQ(info->company_name, "SOCIÉTÉ DE TEST SARL");
  EXPECT_EQ(info->address_line1, "1 RUE DU DÉVELOPPEUR");
  EXPECT_EQ(info->phone, "+000 00 00 00 00");
  // The warning counts the resend as attempt 1 of 3 and names the same sequence number the refused
  // frame carried.
  EXPECT_TRUE(cap.contains("WARN e_ovanti_driver::driver::serial: [MCF] NAK reçu (tentative 1/3), relance avec SEQ=0x23"));
  // The resend of "I1" is a second frame with the same number.
  const auto requests = device.peer().requests();
  // Seven commands plus one resend make eight frames on the line. Yet the counter ends at 0x27,
  // because the resend took no new number.
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[3].seq, 0x23);
  EXPECT_EQ(requests[4].seq, 0x23);
  EXPECT_EQ(frame_seq_of(*rt), 0x27);
}

TEST(KorvaneDeviceOps, TwoReadsRunOneAfterTheOtherAndNumberOn) {
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  // Both reads are spawned before either is awaited. The expected list, two full information
  // sequences back to back, shows that the gate kept them from interleaving. Numbering carries on
  // across both reads, so the last of the 14 frames is 0x2D.
  auto first = runner.spawn(serial_info_async(rt, fast()));
  auto second = runner.spawn(serial_info_async(rt, fast()));
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  auto expected = kInfoCommands;
  expected.insert(expected.end(), kInfoCommands.begin(), kInfoCommands.end());
  EXPECT_EQ(device.peer().commands(), expected);
  const auto requests = device.peer().requests();
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].seq, 0x20 + i);
}

TEST(KorvaneDeviceOps, SimulatorBranch) {
  // With the mock flag set and an unopenable port, every call goes to the simulator. Each call
  // logs the mock line once, which the running counts 1, 2 and 4 check.
  auto rt = make_runtime(device_config(kMissingPort, true));
  AsyncRunner runner;
  LogCapture cap;

  const auto info = runner.run(serial_info_async(rt));
  ASSERT_TRUE(info) << error_display(info.error());
  EXPECT_EQ(info->company_name, "SOCIÉTÉ DE TEST SARL");
  EXPECT_EQ(cap.count("INFO e_ovanti_driver::driver::serial: [mock] Appel MCF simulé (MCF_MOCK=true)"), 1u);

  const auto invoice = runner.run(korvane_invoice_async(rt, sample_invoice(), fast()));
  ASSERT_TRUE(invoice) << error_display(invoice.error());
  EXPECT_EQ(invoice->security_code, "MOCKSIG000001");
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 2u);

  // The hosted-service forms of the same read.
  const auto by_name = runner.run(serial_command_async(rt));
  ASSERT_TRUE(by_name);
  EXPECT_EQ(by_name->counter, "1");
  // The generic form receives the read operation explicitly and is answered by the simulator just
  // like the named form, adding one more mock log line.
  const auto generic = runner.run(serial_command_async<DeviceInfo>(rt, korvane_read_info));
  ASSERT_TRUE(generic);
  EXPECT_EQ(generic->sell_bill_counter, "1");
  EXPECT_EQ(cap.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 4u);
  {
    // The mock state is read under its lock. One simulated certification brings its total count to
    // 1.
    auto g = lock_mock_state(*rt);
    ASSERT_TRUE(g);
    EXPECT_EQ(rt->mock_state->total_count, 1u);
  }

  // No port was opened and no frame was numbered, yet the simulator's answers still leave the
  // connection Connected and confirmed.
  EXPECT_FALSE(read_last_opened_port(*rt).has_value());
  EXPECT_EQ(frame_seq_of(*rt), 0x20);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_TRUE(connection_confirmed(*rt));
}

TEST(KorvaneDeviceOps, ValidationAfterTheSimulatorAnsweredCountsAsContact) {
  auto rt = make_runtime(device_config(kMissingPort, true));
  AsyncRunner runner;
  auto invoice = sample_invoice();
  // A 201-byte client name is one byte over the 200-byte limit on an encoded command.
  invoice.client_name = std::string(201, 'n');
  const auto result = runner.run(korvane_invoice_async(rt, std::move(invoice), fast()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::Validation);
  // C1h was answered before the length check refused the bill.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_TRUE(connection_confirmed(*rt));
}

TEST(KorvaneDeviceOps, InfoWaitsBehindACertificationAndProbesAnswerBusy) {
  KorvanePtyDevice device(simulated_device([](const KorvaneRequest& r, KorvanePeerAnswer& a) {
    // Only the 0x33 request, the fifth command of a certification, is slowed. Once five requests
    // have arrived, the certification is holding the device for about 400 ms.
    if (r.cmd == 0x33) a.delay = 400ms;
  }));
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  auto invoice = runner.spawn(korvane_invoice_async(rt, sample_invoice(), fast()));
  ASSERT_TRUE(device.peer().wait_for_requests(5, 3s));  // 33h is being answered slowly

  // Probes do not queue behind other work. While the certification holds the device, both forms
  // fail at once with DeviceBusy and set the status to Busy.
  const auto probe = runner.run(serial_probe_async(rt));
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind(), ErrorKind::DeviceBusy);
  const auto check = runner.run(serial_check_async(rt));
  ASSERT_FALSE(check);
  EXPECT_EQ(check.error().kind(), ErrorKind::DeviceBusy);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Busy);

  // The information read does queue: after 100 ms it is still pending, and it completes only after
  // the certification.
  auto info = runner.spawn(serial_info_async(rt, fast()));
  EXPECT_EQ(info.wait_for(100ms), std::future_status::timeout);

  const auto certified = invoice.get();
  ASSERT_TRUE(certified) << error_display(certified.error());
  const auto read = info.get();
  ASSERT_TRUE(read) << error_display(read.error());

  // The recorded commands show that the read started only after the whole certification was over.
  auto expected = kInvoiceCommands;
  expected.insert(expected.end(), kInfoCommands.begin(), kInfoCommands.end());
  EXPECT_EQ(device.peer().commands(), expected);
}

TEST(KorvaneDeviceOps, ProbesAnswerBusyWhileThePortLockIsHeld) {
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;
  // Holding the port lock from the test makes the port look in use without any operation running.
  auto held = lock_device_port(*rt);
  ASSERT_TRUE(held);

  // The full probe and the light check are both tried. Each one gives DeviceBusy, sends nothing
  // and hands back the gate permit.
  for (bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "full");
    const auto r = runner.run(light ? serial_check_async(rt) : serial_probe_async(rt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::DeviceBusy);
    EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  }
  EXPECT_TRUE(device.peer().requests().empty());
  // A refused probe leaves the status Unknown and stores no operation instant, so it cannot
  // suppress a later light check.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Unknown);
  EXPECT_FALSE(read_last_operation_at(*rt).has_value());
}

TEST(KorvaneDeviceOps, LightProbeWindow) {
  struct Case {
    const char* name;
    std::optional<std::chrono::steady_clock::duration> age;  // of the last operation
    bool sends;
  } const cases[] = {
      {"never operated", std::nullopt, true},
      {"one second ago", 1s, false},
      {"1.9 s ago", 1900ms, false},
      {"2.1 s ago", 2100ms, true},
      {"three seconds ago", 3s, true},
      {"in the future", -5s, false},
  };
  // Each case uses a fresh device and runtime, so the stored instant and the peer's request count
  // start clean.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KorvanePtyDevice device(simulated_device());
    auto rt = make_runtime(device_config(device.path()));
    AsyncRunner runner;
    // When the case gives an age, the last operation instant is back-dated by that much.
    if (c.age) {
      auto g = rt->last_operation_at.lock();
      ASSERT_TRUE(g);
      **g = std::chrono::steady_clock::now() - *c.age;
    }
    const auto r = runner.run(serial_check_async(rt));
    ASSERT_TRUE(r) << error_display(r.error());
    // The light check sends one request only when no operation was recorded or the last one is
    // older than a limit that lies between 1.9 s and 2.1 s. An instant in the future counts as
    // recent. When nothing is sent the check still succeeds, but it leaves the status Unknown and
    // unconfirmed.
    EXPECT_EQ(device.peer().requests().size(), c.sends ? 1u : 0u);
    EXPECT_EQ(connection_status(*rt), c.sends ? ConnectionStatus::Connected : ConnectionStatus::Unknown);
    EXPECT_EQ(connection_confirmed(*rt), c.sends);
    EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  }
}

TEST(KorvaneDeviceOps, PoisonedLastOperationLockCountsAsNoInstant) {
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(device_config(device.path()));
  {
    auto g = rt->last_operation_at.lock();
    **g = std::chrono::steady_clock::now();
  }
  // The instant just stored would normally suppress the light check. Poisoning its lock makes the
  // check treat the instant as absent, so one request is sent.
  rt->last_operation_at.poison();
  AsyncRunner runner;
  ASSERT_TRUE(runner.run(serial_check_async(rt)));
  EXPECT_EQ(device.peer().requests().size(), 1u);
}

TEST(KorvaneDeviceOps, LightProbeAsksTheSimulatorFullProbeOpensThePort) {
  auto rt = make_runtime(device_config(kMissingPort, true));
  AsyncRunner runner;

  // In simulation the light check is answered by the simulator and opens no port.
  const auto light = runner.run(serial_check_async(rt));
  ASSERT_TRUE(light) << error_display(light.error());
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_FALSE(read_last_opened_port(*rt).has_value());

  // The full probe opens the configured port even in simulation. Here that fails with
  // DeviceNotConnected and a message naming the port and the baud rate, the status falls to
  // Disconnected and the confirmation is cleared.
  const auto full = runner.run(serial_probe_async(rt));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), ErrorKind::DeviceNotConnected);
  EXPECT_TRUE(full.error().text().starts_with("Ouverture/configuration série /nonexistent/ttyKV0 à 9600 bauds"))
      << full.error().text();
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
  EXPECT_FALSE(connection_confirmed(*rt));
}

TEST(KorvaneDeviceOps, LightProbeResponseTime) {
  // The light check waits for its answer for the smaller of the configured auto-detect timeout and
  // 1000 ms. For example, 1500 gives 1000, 800 gives 800, and 1 gives 1.
  for (auto [configured, expected] : {std::pair{1500u, 1000}, {800u, 800}, {1000u, 1000}, {1u, 1}}) {
    DriverProfileConfig config;
    config.device_auto_detect_timeout_ms = configured;
    EXPECT_EQ(light_probe_response_time(config), std::chrono::milliseconds(expected));
  }
}

TEST(KorvaneDeviceOps, SilentDevice) {
  KorvanePtyDevice device([](const KorvaneRequest&) {
    KorvanePeerAnswer a;
    a.silent = true;
    return a;
  });
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  // The light check fails with McfTimeout against a peer that never answers.
  const auto light = runner.run(serial_check_async(rt));
  ASSERT_FALSE(light);
  EXPECT_EQ(light.error().kind(), ErrorKind::McfTimeout);

  const auto full = runner.run(serial_probe_async(rt));
  ASSERT_FALSE(full);
  // The full probe's message names the 300 ms auto-detect timeout set by device_config. The two
  // probes sent one request each.
  EXPECT_EQ(error_display(full.error()), "Module MCF non connecté : aucune réponse MCF C1h dans les 300 ms");
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
  EXPECT_EQ(device.peer().requests().size(), 2u);
}

TEST(KorvaneDeviceOps, NakDevice) {
  KorvanePtyDevice device([](const KorvaneRequest&) {
    KorvanePeerAnswer a;
    // 100 NAKs is more than any resend count, so every frame is refused.
    a.naks = 100;
    return a;
  });
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  // The light check sends once and does not resend after a NAK.
  const auto light = runner.run(serial_check_async(rt));
  ASSERT_FALSE(light);
  EXPECT_EQ(light.error().kind(), ErrorKind::McfNak);
  EXPECT_EQ(device.peer().requests().size(), 1u);
  // The full probe does not look at the instant the light probe just stored.
  const auto full = runner.run(serial_probe_async(rt));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), ErrorKind::McfNak);
  // The full probe sends four frames, the first plus three resends, bringing the total to 5.
  EXPECT_EQ(device.peer().requests().size(), 5u);
  // A NAK is still an answer from the device, so the status is Connected.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
}

TEST(KorvaneDeviceOps, CertificationWithAPortThatCannotBeOpened) {
  auto rt = make_runtime(device_config(kMissingPort));
  AsyncRunner runner;
  // The open fails before any frame is built: the status is Disconnected, no opened port is
  // recorded and the counter stays at 0x20.
  const auto result = runner.run(korvane_invoice_async(rt, sample_invoice(), fast()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ErrorKind::DeviceNotConnected);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
  EXPECT_FALSE(read_last_opened_port(*rt).has_value());
  EXPECT_EQ(frame_seq_of(*rt), 0x20);
}

TEST(KorvaneDeviceOps, PoisonedSequenceCounterSendsNothing) {
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(device_config(device.path()));
  // With the counter poisoned, the port is still opened and its path recorded, but no frame can be
  // numbered. Nothing reaches the peer and the status becomes Disconnected.
  rt->frame_seq.poison();
  AsyncRunner runner;
  const auto result = runner.run(korvane_invoice_async(rt, sample_invoice(), fast()));
  ASSERT_FALSE(result);
  EXPECT_EQ(error_display(result.error()), "Erreur interne : Séquence MCF empoisonnée");
  EXPECT_TRUE(device.peer().requests().empty());
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Disconnected);
  EXPECT_EQ(read_last_opened_port(*rt), device.path());
}

TEST(KorvaneDeviceOps, AbandonedCallerDoesNotFreeTheDeviceEarly) {
  using namespace boost::asio::experimental::awaitable_operators;
  // Every answer is delayed by 40 ms, so the seven information commands take at least 280 ms and
  // the 60 ms timer wins the race.
  KorvanePtyDevice device(simulated_device([](const KorvaneRequest&, KorvanePeerAnswer& a) { a.delay = 40ms; }));
  auto rt = make_runtime(device_config(device.path()));
  AsyncRunner runner;

  const bool timer_won = runner.run([rt]() -> boost::asio::awaitable<bool> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 60ms);
    // The || operator of the awaitable operators completes with whichever branch finishes first
    // and cancels the other; index 1 means the timer finished first.
    auto r = co_await (serial_info_async(rt, fast()) || timer.async_wait(boost::asio::use_awaitable));
    co_return r.index() == 1;
  }());
  EXPECT_TRUE(timer_won);
  // The caller has gone, but the read still holds the gate's only permit.
  EXPECT_EQ(rt->device_gate.available_permits(), 0u);

  // The work goes on after the cancellation, and all seven requests still reach the peer. The
  // permit comes back only when that work ends; the loop polls for it for up to 3 s.
  ASSERT_TRUE(device.peer().wait_for_requests(7, 3s));
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (rt->device_gate.available_permits() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Connected);
  EXPECT_EQ(device.peer().commands(), kInfoCommands);
}

TEST(KorvaneDeviceOps, ThrowingOperationPoisonsThePortLockForGood) {
  auto rt = make_runtime(device_config(kMissingPort, true));
  AsyncRunner runner;

  // The operation sends C1h through the transact callback, which writes the connection status, and
  // then throws.
  KorvaneOperation<DeviceInfo> broken = [](const KorvaneTransact& transact) -> Result<DeviceInfo> {
    (void)transact(0xC1, "");
    throw std::runtime_error("panne");
  };
  // The exception turns into an InternalError that carries its message. The gate permit is handed
  // back, but the port lock stays poisoned.
  const auto first = runner.run(serial_command_async<DeviceInfo>(rt, std::move(broken)));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::InternalError);
  EXPECT_NE(first.error().text().find("panne"), std::string::npos) << first.error().text();
  EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  EXPECT_TRUE(rt->port_lock.poisoned());
  // What the work item wrote before it failed stays.
  EXPECT_EQ(connection_status(*rt), ConnectionStatus::Busy);

  // Every later operation fails with the poisoned-lock message: information read, certification,
  // full probe and light check. None of them changes the status, and each returns the gate permit.
  for (int op = 0; op < 4; ++op) {
    SCOPED_TRACE(op);
    Status r;
    switch (op) {
      case 0: {
        auto info = runner.run(serial_info_async(rt));
        if (!info) r = fail(info.error());
        break;
      }
      case 1: {
        auto inv = runner.run(korvane_invoice_async(rt, sample_invoice(), fast()));
        if (!inv) r = fail(inv.error());
        break;
      }
      case 2:
        r = runner.run(serial_probe_async(rt));
        break;
      default:
        r = runner.run(serial_check_async(rt));
        break;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(error_display(r.error()), "Erreur interne : Verrou série empoisonné");
    EXPECT_EQ(connection_status(*rt), ConnectionStatus::Busy);
    EXPECT_EQ(rt->device_gate.available_permits(), 1u);
  }
}

}  // namespace
}  // namespace eovanti
