// The whole road of the hosted-service commands: the stand-in sends commands over the
// TLS WebSocket link, the real dispatch certifies on the simulated device and records
// in a real journal file, and the replies come back on the link.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "driver/korvane/mock_device_state.hpp"
#include "driver/operations/operation_journal.hpp"
#include "driver/tests/ws_client/link_harness.hpp"
#include "driver/ws_client/command_dispatch.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::testing {
namespace {

using standin::StandinOptions;
using standin::StandinServer;

// One product at 17500 × 2 = 35000, paid by a single V payment of 35000. The "REQ" placeholder is
// the only occurrence of those letters, and bill_with_request_id replaces it.
constexpr std::string_view kBill =
    R"({"type":"BILL","_reqId":"REQ","invoiceId":"INV-1","payload":{"idempotency_key":"inv-1","operator_name":"Awa Ouédraogo","client_type":"PP","client_name":"Client comptoir","isf":"ISF-1","invoice_number":"FV-1","price_mode":"TTC","vt":"FV","products":[{"label":"Sac de riz 25 kg","tax":"B","price":17500,"quantity":2}],"payments":[{"mode":"V","amount":35000}]}})";

// Replaces the first "REQ" only. The id may have any length, since replace takes three characters
// out and inserts the whole id.
std::string bill_with_request_id(std::string_view id) {
  std::string text(kBill);
  text.replace(text.find("REQ"), 3, id);
  return text;
}

class WsEndToEnd : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log;
  const TestPki& pki = test_pki();

  // Simulated profile whose device port does not exist in the temporary directory. Certification
  // goes through the mock device, while the CHECK command later reports DeviceNotConnected for
  // that port.
  std::shared_ptr<McfRuntime> simulated_profile() {
    DriverProfileConfig profile;
    profile.profile_number = 1;
    profile.mcf_mock = true;
    profile.device_auto_detect_timeout_ms = 500;
    profile.device_port = dir / "no-such-port";
    profile.operation_journal_file = dir / "operations.json";
    return std::make_shared<McfRuntime>(profile, std::make_shared<MockDeviceState>(),
                                        OperationJournal::for_profile(profile));
  }

  WsLinkOptions link_options(std::uint16_t port) {
    WsLinkOptions options;
    options.endpoint = WsEndpoint{"127.0.0.1", port, pki.ca_pem};
    options.timings.second = 1s;
    options.timings.ping_period = 600s;
    options.timings.silence_limit = 1900s;
    // The real dispatch replaces ScriptedDispatch, so commands reach the runtime, the journal and
    // the simulated device.
    options.dispatch = [](std::shared_ptr<McfRuntime> runtime, WsCommand command) {
      return ws_dispatch_message(std::move(runtime), std::move(command));
    };
    return options;
  }

  StandinOptions standin_options() {
    StandinOptions options;
    options.certificate_file = pki.localhost.certificate_file;
    options.private_key_file = pki.localhost.private_key_file;
    return options;
  }
};

// One idempotency key sent three times: first certified, then replayed from the journal, then
// refused because the content differs.
TEST_F(WsEndToEnd, BillIsCertifiedOnceAndReplayedFromTheJournal) {
  StandinServer server(standin_options());
  LinkRunner link(simulated_profile(), link_options(server.port()));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text(bill_with_request_id("r-1"));
  const auto first = connection->next_text(10s);
  ASSERT_TRUE(first);
  const auto reply = nlohmann::json::parse(*first);
  EXPECT_EQ(reply["_reqId"], "r-1");
  EXPECT_EQ(reply["type"], "BILL_RESULT");
  EXPECT_EQ(reply["invoiceId"], "INV-1");
  ASSERT_EQ(reply["status"], "success") << *first;
  EXPECT_EQ(reply["data"]["invoice_number"], "FV-1");
  // Counter 1 confirms this is the first certification against the fresh journal.
  EXPECT_EQ(reply["data"]["bill_counter"], "1");
  // Rewritten for its request id: every key sorted.
  EXPECT_TRUE(first->starts_with(R"({"_reqId":"r-1","data":{"bill_counter":"1","bill_type":)")) << *first;

  // The same bill again: the stored result, the device not called again.
  connection->send_text(bill_with_request_id("r-2"));
  const auto second = connection->next_text(10s);
  ASSERT_TRUE(second);
  auto replayed = nlohmann::json::parse(*second);
  EXPECT_EQ(replayed["_reqId"], "r-2");
  // With its request id put back, the replayed reply must equal the first reply field for field.
  replayed["_reqId"] = "r-1";
  EXPECT_EQ(replayed, reply);
  // The mock logs one call in all, so the second BILL never reached the device even though
  // CERTIFIED is logged for both replies.
  EXPECT_EQ(log.count("[mock] Appel MCF simulé (MCF_MOCK=true)"), 1u);
  EXPECT_EQ(log.count("[wss] CERTIFIED INV-1 — DGI# FV-1"), 2u);

  // Changed content under the same key is refused.
  std::string changed = bill_with_request_id("r-3");
  // Only the payment amount changes, 35000 to 35001. The key stays inv-1, so the journal finds a
  // different stored content and refuses.
  changed.replace(changed.find("35000"), 5, "35001");
  connection->send_text(changed);
  const auto refused = connection->next_text(10s);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused,
            R"({"_reqId":"r-3","error":"Validation : La clé d'idempotence 'inv-1' existe déjà avec un contenu différent","invoiceId":"INV-1","status":"error","type":"BILL_RESULT"})");
}

TEST_F(WsEndToEnd, DeviceCommandsAreAnswered) {
  StandinServer server(standin_options());
  LinkRunner link(simulated_profile(), link_options(server.port()));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text(R"({"type":"INFO","_reqId":"i"})");
  const auto info = connection->next_text(10s);
  ASSERT_TRUE(info);
  const auto info_json = nlohmann::json::parse(*info);
  EXPECT_EQ(info_json["status"], "success") << *info;
  EXPECT_EQ(info_json["type"], "INFO_RESULT");
  // The simulated INFO reply carries 35 fields.
  EXPECT_EQ(info_json["data"].size(), 35u);

  connection->send_text(R"({"type":"PORTS"})");
  const auto ports = connection->next_text(10s);
  ASSERT_TRUE(ports);
  const auto ports_json = nlohmann::json::parse(*ports);
  EXPECT_EQ(ports_json["status"], "success") << *ports;
  // PORTS reports the configured path as given, even though nothing exists there.
  EXPECT_EQ(ports_json["data"]["configured"], dir / "no-such-port");
  EXPECT_EQ(ports_json["data"]["detected_protocol"], "burkina-sfe-mcf-bcc");

  // The check always opens the configured port, simulation or not.
  connection->send_text(R"({"type":"CHECK"})");
  const auto check = connection->next_text(10s);
  ASSERT_TRUE(check);
  const auto check_json = nlohmann::json::parse(*check);
  EXPECT_EQ(check_json["status"], "success");
  EXPECT_EQ(check_json["type"], "CHECK_RESULT");
  EXPECT_EQ(check_json["data"]["status"], "DeviceNotConnected") << *check;
}

}  // namespace
}  // namespace eovanti::testing
