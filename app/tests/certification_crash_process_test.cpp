// Certification that survives a killed driver: the real e-ovanti (its test build, whose
// hosted-service endpoint is a loopback stand-in) certifies on a Korvane device that
// outlives it; the driver is killed at an exact step of a bill's road, started again,
// and the hosted service sends the same bill again. No bill is ever signed twice, no
// signed result is lost (it is replayed or reported as to be checked), and the device
// then certifies other bills.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process/child_process.hpp"
#include "tests/support/process/driver_process.hpp"
#include "tests/support/process/loopback_http_client.hpp"
#include "tests/support/journal_rows.hpp"
#include "tests/support/kept_korvane_device.hpp"
#include "tests/support/korvane_device_peer.hpp"
#include "tests/support/test_pki.hpp"
#include "tools/saas_standin/standin_server.hpp"

namespace eovanti::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint8_t kOpen = 0xC0;
constexpr uint8_t kClose = 0x38;

const std::string kClosingSentReply =
    "Résultat fiscal indéterminé : la clôture 38h de cette facture a été envoyée par une certification "
    "interrompue ; vérifiez sur le MCF si elle a été signée (elle ne sera pas certifiée à nouveau "
    "automatiquement)";

std::string bill_message(const std::string& key, const std::string& number) {
  return R"({"type":"BILL","_reqId":"r-)" + number + R"(","invoiceId":")" + number +
         R"(","payload":{"idempotency_key":")" + key + R"(","isf":"ISF-1","invoice_number":")" + number +
         R"(","price_mode":"TTC","products":[{"label":"Pain","tax":"B","price":1000,"quantity":2}],)"
         R"("payments":[{"mode":"E","amount":2000}]}})";
}

bool is_success(const std::string& reply) { return reply.find(R"("status":"success")") != std::string::npos; }

std::string error_reply(const std::string& number, const std::string& text) {
  return R"({"_reqId":"r-)" + number + R"(","error":")" + text + R"(","invoiceId":")" + number +
         R"(","status":"error","type":"BILL_RESULT"})";
}

// The journal's rows as "key|status".
std::vector<std::string> journal_rows(const std::string& path) { return journal_rows_of(path, "operation_key, status"); }

class CrashedCertification : public ::testing::Test {
 protected:
  Sandbox sandbox;
  KeptKorvaneDevice device;
  KorvanePtyDevice pty{device.script()};
  const TestPki& pki = test_pki();
  standin::StandinServer server{standin_options()};
  std::unique_ptr<ChildProcess> driver;
  std::shared_ptr<standin::StandinConnection> link;

  standin::StandinOptions standin_options() {
    standin::StandinOptions options;
    options.certificate_file = pki.localhost.certificate_file;
    options.private_key_file = pki.localhost.private_key_file;
    return options;
  }

  std::string journal() const { return sandbox.root() + "/journal.sqlite3"; }

  // Starts the driver (killing itself at `kill_at` when given) and waits for its link.
  void start(const std::string& kill_at = {}) {
    auto env = sandbox.base_environment();
    env["DRIVER_PORT"] = std::to_string(free_loopback_port());
    env["DEVICE_KIND"] = "korvane";
    env["DEVICE_PORT"] = pty.path();
    env["DEVICE_BAUD"] = "9600";
    env["EOVANTI_TEST_SAAS_PORT"] = std::to_string(server.port());
    env["EOVANTI_TEST_SAAS_ROOTS"] = pki.ca_file;
    if (!kill_at.empty()) env["EOVANTI_TEST_KILL_AT"] = kill_at;
    driver = std::make_unique<ChildProcess>(EOVANTI_CRASH_SEAMS_EXECUTABLE, std::vector<std::string>{"--driver-only"},
                                            env, sandbox.work());
    link = server.next_connection(15s);
    ASSERT_TRUE(link) << driver->out() << driver->err();
  }

  void send(const std::string& key, const std::string& number) { link->send_text(bill_message(key, number)); }

  std::string certify(const std::string& key, const std::string& number) {
    send(key, number);
    return link->next_text(20s).value_or("<no reply>");
  }

  // Kills the driver where it stands, then starts it again.
  void kill_and_restart() {
    driver->kill();
    ASSERT_TRUE(link->wait_closed(10s));
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // The device takes another bill and signs it once.
  void expect_device_serves_another_bill() {
    const auto reply = certify("K2", "F-2");
    EXPECT_TRUE(is_success(reply)) << reply << driver->out();
    EXPECT_EQ(device.signatures_of("F-2"), 1u);
  }
};

// Killed while the device holds an open invoice of the bill (its opening taken, the
// answer never read): the same bill, sent again, abandons that invoice and is signed
// once; the device then serves other bills.
TEST_F(CrashedCertification, InvoiceOpenIsAbandonedThenTheSameBillIsSignedOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  device.hold_answer_to(kOpen);
  send("K1", "F-1");
  ASSERT_TRUE(device.wait_held(15s)) << driver->out();
  EXPECT_TRUE(device.invoice_open());
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|EN_COURS"});

  const auto reply = certify("K1", "F-1");
  EXPECT_TRUE(is_success(reply)) << reply << driver->out();
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  EXPECT_FALSE(device.invoice_open());
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|CERTIFIEE"});
  EXPECT_EQ(certify("K1", "F-1"), reply) << "replayed from the journal";
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  expect_device_serves_another_bill();
}

// The same kill, but another bill comes first: the open invoice is abandoned before that
// bill opens its own, and the interrupted bill, sent later, is signed once.
TEST_F(CrashedCertification, InvoiceOpenDoesNotBlockAnotherBill) {
  ASSERT_NO_FATAL_FAILURE(start());
  device.hold_answer_to(kOpen);
  send("K1", "F-1");
  ASSERT_TRUE(device.wait_held(15s)) << driver->out();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());

  expect_device_serves_another_bill();
  EXPECT_EQ(device.signatures_of("F-1"), 0u);
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K2|CERTIFIEE"});
  const auto reply = certify("K1", "F-1");
  EXPECT_TRUE(is_success(reply)) << reply << driver->out();
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
}

// Killed between the first journal lookup and the claim: nothing written, nothing sent;
// the same bill is signed once after the restart, then replayed.
TEST_F(CrashedCertification, KilledBeforeTheClaimLeavesNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(start("first-lookup-done"));
  send("K1", "F-1");
  ASSERT_TRUE(driver->wait_exit(15s) == std::nullopt);  // ended by its own SIGKILL
  ASSERT_TRUE(link->wait_closed(10s));
  EXPECT_EQ(device.signatures_of("F-1"), 0u);
  EXPECT_TRUE(journal_rows(journal()).empty());
  ASSERT_NO_FATAL_FAILURE(start());

  const auto reply = certify("K1", "F-1");
  EXPECT_TRUE(is_success(reply)) << reply << driver->out();
  EXPECT_EQ(certify("K1", "F-1"), reply);
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|CERTIFIEE"});
}

// Killed after the journal said the invoice may be open, before the opening reached the
// device: the abandon finds nothing open, and the bill is signed once.
TEST_F(CrashedCertification, KilledBeforeTheOpeningReachedTheDevice) {
  ASSERT_NO_FATAL_FAILURE(start("opening-marked"));
  send("K1", "F-1");
  ASSERT_TRUE(driver->wait_exit(15s) == std::nullopt);  // ended by its own SIGKILL
  EXPECT_FALSE(driver->running());
  ASSERT_TRUE(link->wait_closed(10s));
  EXPECT_FALSE(device.invoice_open());
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|EN_COURS"});
  ASSERT_NO_FATAL_FAILURE(start());

  const auto reply = certify("K1", "F-1");
  EXPECT_TRUE(is_success(reply)) << reply << driver->out();
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|CERTIFIEE"});
  expect_device_serves_another_bill();
}

// Killed once the closing went out: the device signed (its answer received or not), the
// journal says so, and the same bill is never certified again by itself.
struct ClosingKill {
  const char* name;
  bool hold_closing;    // the device holds its answer to the closing
  const char* kill_at;  // or the driver stops itself after reading it
};
void PrintTo(const ClosingKill& c, std::ostream* os) { *os << c.name; }

class CrashedAfterClosing : public CrashedCertification, public ::testing::WithParamInterface<ClosingKill> {};

TEST_P(CrashedAfterClosing, SameBillIsReportedIndeterminateAndNeverSignedTwice) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().kill_at));
  if (GetParam().hold_closing) {
    device.hold_answer_to(kClose);
    send("K1", "F-1");
    ASSERT_TRUE(device.wait_held(15s)) << driver->out();
    ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  } else {
    send("K1", "F-1");
    EXPECT_EQ(driver->wait_exit(15s), std::nullopt);
    ASSERT_TRUE(link->wait_closed(10s));
    ASSERT_NO_FATAL_FAILURE(start());
  }
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|RESULTAT_INDETERMINE"});

  EXPECT_EQ(certify("K1", "F-1"), error_reply("F-1", kClosingSentReply));
  EXPECT_EQ(certify("K1", "F-1"), error_reply("F-1", kClosingSentReply));
  EXPECT_EQ(device.signatures_of("F-1"), 1u);
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|RESULTAT_INDETERMINE"});
  expect_device_serves_another_bill();
  EXPECT_EQ(journal_rows(journal()), (std::vector<std::string>{"K1|RESULTAT_INDETERMINE", "K2|CERTIFIEE"}));
}

// Killed after the journal said the closing went out, the closing lost before the device
// took it: nothing is signed, the bill waits for the operator, and the invoice it left
// open is abandoned before the next bill.
TEST_F(CrashedCertification, LostClosingDoesNotBlockTheDevice) {
  ASSERT_NO_FATAL_FAILURE(start());
  device.lose_next(kClose);
  send("K1", "F-1");
  ASSERT_TRUE(device.wait_held(15s)) << driver->out();
  ASSERT_NO_FATAL_FAILURE(kill_and_restart());
  EXPECT_TRUE(device.invoice_open());
  EXPECT_EQ(journal_rows(journal()), std::vector<std::string>{"K1|RESULTAT_INDETERMINE"});

  EXPECT_EQ(certify("K1", "F-1"), error_reply("F-1", kClosingSentReply));
  expect_device_serves_another_bill();
  EXPECT_EQ(device.signatures_of("F-1"), 0u);
  EXPECT_FALSE(device.invoice_open());
  EXPECT_EQ(journal_rows(journal()), (std::vector<std::string>{"K1|RESULTAT_INDETERMINE", "K2|CERTIFIEE"}));
}

INSTANTIATE_TEST_SUITE_P(Kills, CrashedAfterClosing,
                         ::testing::Values(ClosingKill{"closing_received_not_answered", true, ""},
                                           ClosingKill{"closing_answered_not_recorded", false, "closing-answered"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace eovanti::testing
