/*
 * Drives whole websocket texts through ws_dispatch_with and checks both the optional reply text
 * and the log lines captured alongside it. Each test builds a McfRuntime from a profile in a
 * temporary directory with make_runtime. It then puts device operations with short timeouts and a
 * fixed or scripted port lister into CommandServices, and runs the dispatch coroutine to
 * completion on an AsyncRunner. Parameterised suites cover texts that cannot be read and the retry
 * rule of query_device_info. Plain tests cover BILL, CHECK, INFO and PORTS replies, reply builders
 * called directly, log escaping of identifiers, and ws_immediate_reply for a bill already
 * certified.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "driver/logging/log.hpp"
#include "driver/tests/ws_client/commands_test_support.hpp"
#include "driver/ws_client/command_dispatch.hpp"
#include "driver/ws_client/ws_dispatch.hpp"

namespace eovanti {
namespace {

using namespace commands_test;
using testing::KorvanePeerAnswer;
using testing::KorvanePtyDevice;
using testing::KorvaneRequest;

// Device settings that make a failing exchange end quickly: a 300 ms response wait, no resends
// after a NAK and a single open attempt, so tests against a missing or silent port do not stall on
// retries.
KorvaneOperationSettings fast_device() {
  KorvaneOperationSettings s;
  s.exchange.response_timeout = 300ms;
  s.exchange.nak_resends = 0;
  s.open_attempts = 1;
  return s;
}

// The lambda captures the vector by value, so each call returns a fresh PortListing of the same
// entries however often the dispatch lists ports.
PortLister fixed_ports(std::vector<PortListEntry> ports) {
  return [ports] { return PortListing(ports); };
}

// Each test gets its own temporary directory (profile and journal database), its own runner and
// its own log capture, so log and journal assertions see only what that test's dispatches wrote.
class Dispatch : public ::testing::Test {
 protected:
  TempDir dir;
  AsyncRunner runner;
  LogCapture cap;

  // Returns nullopt when the dispatch sends no reply. The services are rebuilt on each call, so a
  // test may pass a different lister per call while the runtime, and whatever it remembers between
  // dispatches, is shared.
  std::optional<std::string> dispatch(const std::shared_ptr<McfRuntime>& rt, std::string text,
                                      PortLister lister = fixed_ports({})) {
    CommandServices services{device_operations_for(rt->config, fast_device()), std::move(lister)};
    return runner.run(ws_dispatch_with(rt, std::move(text), std::move(services)));
  }
};

// ---- texts that are not commands ----

struct UnreadableCase {
  // Used as the generated test name by the instantiation's lambda, so it must be unique within the
  // suite and usable in a test name.
  std::string name;
  std::string text;
  std::string warning;                // the description after the colon
  std::optional<std::string> reply;  // nullopt: no reply
};

class DispatchUnreadable : public Dispatch, public ::testing::WithParamInterface<UnreadableCase> {};

// The texts plant SECRET in their content, so the last check proves that only the byte length and
// the reader's description reach the single warning line, never the content itself.
TEST_P(DispatchUnreadable, WarnsWithoutTheTextAndAnswersOnlyANamedBill) {
  const auto& c = GetParam();
  auto rt = make_runtime(profile_config(dir));
  const auto reply = dispatch(rt, c.text);
  EXPECT_EQ(reply, c.reply);
  const auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The count is the raw text size in bytes; for the not_json case, SECRET gives 6 octets.
  EXPECT_EQ(lines[0], "WARN e_ovanti_driver::ws_client: [wss] Message non reconnu (" + std::to_string(c.text.size()) +
                          " octets), contenu non journalisé : " + c.warning);
  EXPECT_EQ(lines[0].find("SECRET"), std::string::npos);
}

// The second case puts type last among other members and still gets the BILL reply. The
// repeated-invoiceId case shows the reply carrying the last value read, B. Cases whose invoiceId
// is a number or absent expect no reply even though the type is BILL.
INSTANTIATE_TEST_SUITE_P(
    Texts, DispatchUnreadable,
    ::testing::Values(
        UnreadableCase{"bill_payload_lacks_isf",
                       R"({"type":"BILL","invoiceId":"INV-P","payload":{"client_name":"SECRET","invoice_number":"x",)"
                       R"("products":[],"payments":[]}})",
                       "missing field `isf`",
                       R"({"error":"Payload BILL invalide : missing field `isf`","invoiceId":"INV-P","status":"error",)"
                       R"("type":"BILL_RESULT"})"},
        UnreadableCase{"bill_with_other_members_and_type_last",
                       R"({"invoiceId":"INV-Q","notes":[1,{"a":[]}],"payload":{"client_name":"SECRET",)"
                       R"("invoice_number":"x","products":[],"payments":[]},"_reqId":5,"type":"BILL"})",
                       "missing field `isf`",
                       R"({"error":"Payload BILL invalide : missing field `isf`","invoiceId":"INV-Q","status":"error",)"
                       R"("type":"BILL_RESULT"})"},
        UnreadableCase{"bill_invoice_id_repeated", R"({"type":"BILL","invoiceId":"A","invoiceId":"B","payload":{}})",
                       "duplicate field `invoiceId`",
                       R"({"error":"Payload BILL invalide : duplicate field `invoiceId`","invoiceId":"B",)"
                       R"("status":"error","type":"BILL_RESULT"})"},
        UnreadableCase{"bill_invoice_id_number", R"({"type":"BILL","invoiceId":7,"payload":{"isf":"SECRET"}})",
                       "invalid type: integer `7`, expected a string", std::nullopt},
        UnreadableCase{"bill_payload_first_without_invoice_id", R"({"type":"BILL","payload":{"isf":"SECRET"}})",
                       "missing field `invoice_number`", std::nullopt},
        UnreadableCase{"bill_without_invoice_id",
                       R"({"type":"BILL","payload":{"isf":"SECRET","invoice_number":"x","products":[],"payments":[]}})",
                       "missing field `invoiceId`", std::nullopt},
        UnreadableCase{"lowercase_bill", R"({"type":"bill","invoiceId":"A"})",
                       "unknown variant `bill`, expected one of `BILL`, `CHECK`, `INFO`, `PORTS`, `PONG` at line 1 "
                       "column 14",
                       std::nullopt},
        UnreadableCase{"not_json", "SECRET", "expected value at line 1 column 1", std::nullopt},
        UnreadableCase{"array_bill", R"(["BILL","A"])",
                       "invalid length 1, expected struct variant IncomingMsg::Certify with 2 elements", std::nullopt}),
    [](const auto& info) { return info.param.name; });

// PONG is taken silently: no reply and, unlike the other commands tested here, not even a received
// line.
TEST_F(Dispatch, PongGetsNoReplyAndNoLogLine) {
  auto rt = make_runtime(profile_config(dir));
  EXPECT_EQ(dispatch(rt, R"({"type":"PONG","_reqId":"r"})"), std::nullopt);
  EXPECT_TRUE(cap.lines().empty());
}

// ---- BILL ----

TEST_F(Dispatch, BillIsCertified) {
  // The default profile answers from the simulator (see InfoFromTheSimulator), so certification
  // succeeds without a device.
  auto rt = make_runtime(profile_config(dir));
  const auto reply = dispatch(rt, R"({"_reqId":"r-1","type":"BILL","invoiceId":"INV-9","payload":{"isf":"ISF-1",)"
                                  R"("invoice_number":"F-9","products":[{"label":"Pain","tax":"B","price":500}],)"
                                  R"("payments":[{"mode":"E","amount":500}]}})");
  ASSERT_TRUE(reply);
  // The success form keeps type, invoiceId, status, data in that order, unlike the error and other
  // result forms in this file, whose keys are sorted.
  EXPECT_TRUE(reply->starts_with(R"({"type":"BILL_RESULT","invoiceId":"INV-9","status":"success","data":{)")) << *reply;
  const auto lines = cap.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "INFO e_ovanti_driver::ws_client: [wss] BILL reçu \xE2\x80\x94 invoiceId: INV-9");
  // Exactly one journal row, keyed by isf and invoice number, is expected after one certification.
  EXPECT_EQ(journal_rows(dir / "journal.sqlite3"), std::vector<std::string>{"invoice:ISF-1:F-9|korvane|CERTIFIEE"});
}

// ---- CHECK ----

TEST_F(Dispatch, CheckReadyBusyAndUnplugged) {
  // The simulated device answers over a pseudo-terminal, so this CHECK really opens and talks to a
  // port.
  KorvanePtyDevice device(simulated_device());
  auto rt = make_runtime(profile_config(dir, device.path()));

  // Extra members and a request id do not change the CHECK reply, whose keys come out sorted.
  EXPECT_EQ(dispatch(rt, R"({"type":"CHECK","_reqId":"x","extra":[1]})"),
            R"({"data":{"status":"Ready"},"status":"success","type":"CHECK_RESULT"})");
  EXPECT_TRUE(cap.contains("INFO e_ovanti_driver::ws_client: [wss] CHECK reçu"));
  // Records how many requests the device has seen so the busy check below can prove nothing was
  // sent.
  const auto sent = device.peer().requests().size();

  {
    auto permit = rt->device_gate.try_acquire();  // a certification holds the device
    ASSERT_TRUE(permit);
    // While the gate is held, CHECK answers at once with Busy and DEVICE_BUSY inside a success
    // envelope; the permit is released at the end of the block.
    EXPECT_EQ(dispatch(rt, R"({"type":"CHECK"})"),
              R"({"data":{"code":"DEVICE_BUSY","status":"Busy"},"status":"success","type":"CHECK_RESULT"})");
    EXPECT_EQ(device.peer().requests().size(), sent) << "nothing sent while busy";
  }

  // A port that does not exist: the reply must name it and report DeviceNotConnected inside a
  // success envelope, not an error status.
  auto unplugged_config = profile_config(dir, kMissingPort);
  unplugged_config.mcf_mock = true;  // the check opens the configured port all the same
  auto unplugged = make_runtime(unplugged_config);
  const auto reply = dispatch(unplugged, R"({"type":"CHECK"})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"data":{"error":"Module MCF non connecté : )")) << *reply;
  EXPECT_NE(reply->find(kMissingPort), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with(R"(","status":"DeviceNotConnected"},"status":"success","type":"CHECK_RESULT"})"))
      << *reply;
}

// ---- INFO ----

std::string status_data() {
  // Six leading fields, five empty ones, a first rate of 18.00, fifteen rates of 0.00 and four
  // trailing fields. The INFO test expects these back as mid, ifu, datetime, counter, the two bill
  // counters, tax_a to tax_p and psvb_a to psvb_d.
  std::string data = "NIM1,IFU1,20250102030405,7,5,2,,,,,,18.00";
  for (int i = 0; i < 15; ++i) data += ",0.00";
  return data + ",PA,PB,PC,PD";
}

// Answers each request by its command byte: the status record, a four-field record, or a header
// text chosen by the request data; any other command gets an empty answer. header.at throws for
// request data not in the map.
KorvanePeerAnswer info_answer(const KorvaneRequest& r) {
  static const std::map<std::string, std::string> header = {
      {"I0", "SOCI\xC3\x89T\xC3\x89"}, {"I1", "RUE 1"}, {"I2", "QUARTIER"}, {"I3", "+226"}, {"I4", "a@b.invalid"}};
  KorvanePeerAnswer a;
  if (r.cmd == 0xC1) a.data = status_data();
  if (r.cmd == 0xC2) a.data = "3,1,20250101120000,0";
  if (r.cmd == 0x2B) a.data = header.at(r.data);
  return a;
}

// Every value comes back as a string under alphabetically sorted keys. The four-field record maps
// in order to sent_count 3, pending_count 1, last_sync_date and last_error 0, and the header
// entries I0 to I4 to company name, two address lines, phone and email.
TEST_F(Dispatch, InfoAnswersTheDeviceInformationWithSortedKeys) {
  KorvanePtyDevice device(info_answer);
  auto rt = make_runtime(profile_config(dir, device.path()));
  std::string taxes = R"("tax_a":"18.00")";
  // Appends tax_b to tax_p, fifteen zero rates matching the fifteen zeros of status_data.
  for (char g = 'b'; g <= 'p'; ++g) taxes += std::string(R"(,"tax_)") + g + R"(":"0.00")";
  EXPECT_EQ(dispatch(rt, R"({"type":"INFO","_reqId":1})"),
            R"({"data":{"address_line1":"RUE 1","address_line2":"QUARTIER","company_name":"SOCI)"
            "\xC3\x89T\xC3\x89"
            R"(","counter":"7","datetime":"20250102030405","email":"a@b.invalid","ifu":"IFU1",)"
            R"("last_error":"0","last_sync_date":"20250101120000","mid":"NIM1","pending_count":"1","phone":"+226",)"
            R"("psvb_a":"PA","psvb_b":"PB","psvb_c":"PC","psvb_d":"PD","sell_bill_counter":"5","sent_count":"3",)"
            R"("settlement_bill_counter":"2",)" +
                taxes + R"(},"status":"success","type":"INFO_RESULT"})");
  EXPECT_TRUE(cap.contains("INFO e_ovanti_driver::ws_client: [wss] INFO reçu"));
}

// Unlike CHECK, a failing INFO gives an error status with the message at top level instead of a
// success envelope.
TEST_F(Dispatch, InfoErrorForm) {
  auto rt = make_runtime(profile_config(dir, kMissingPort));
  const auto reply = dispatch(rt, R"({"type":"INFO"})");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"error":"Module MCF non connecté : )")) << *reply;
  EXPECT_TRUE(reply->ends_with(R"(","status":"error","type":"INFO_RESULT"})")) << *reply;
}

// The array form with only the tag is accepted, and the reply carries the simulator's fixed
// identity.
TEST_F(Dispatch, InfoFromTheSimulator) {
  auto rt = make_runtime(profile_config(dir));
  const auto reply = dispatch(rt, R"(["INFO"])");
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->starts_with(R"({"data":{"address_line1":"1 RUE DU D)")) << *reply;
  EXPECT_NE(reply->find(R"("mid":"XX01000001-1")"), std::string::npos) << *reply;
  EXPECT_TRUE(reply->ends_with(R"("},"status":"success","type":"INFO_RESULT"})")) << *reply;
}

// ---- PORTS ----

TEST_F(Dispatch, PortsOverview) {
  // With an empty port path and mocking off, configured comes back null and detection rests on the
  // lister alone.
  auto config = profile_config(dir, "");
  config.mcf_mock = false;
  auto rt = make_runtime(config);
  // Only the first entry matches the target vid and pid, so it is reported as detected. Ids are
  // printed as four-digit upper-case hex, absent USB strings become empty strings, and the serial
  // number does not appear in the reply.
  std::vector<PortListEntry> ports = {
      {"/dev/ttyACM0", UsbPortInfo{0x03EB, 0x6119, "S1", "Korvane", std::nullopt}},
      {"/dev/ttyS0", std::nullopt},
      {"/dev/ttyUSB3", UsbPortInfo{0x0403, 0x6001, std::nullopt, std::nullopt, "FT232R"}},
  };
  EXPECT_EQ(dispatch(rt, R"({"type":"PORTS","x":null})", fixed_ports(ports)),
            R"({"data":{"available":[{"path":"/dev/ttyACM0","usb":{"manufacturer":"Korvane","pid":"6119",)"
            R"("product":"","vid":"03EB"}},{"path":"/dev/ttyS0","usb":null},{"path":"/dev/ttyUSB3","usb":)"
            R"({"manufacturer":"","pid":"6001","product":"FT232R","vid":"0403"}}],"configured":null,)"
            R"("detected":"/dev/ttyACM0","detected_device_kind":null,"detected_protocol":null,"device_kind":"auto",)"
            R"("target_pid":"6119","target_vid":"03EB"},"status":"success","type":"PORTS_RESULT"})");
  EXPECT_TRUE(cap.contains("INFO e_ovanti_driver::ws_client: [wss] PORTS reçu"));
}

TEST_F(Dispatch, PortsWithoutPortsAfterADeviceAnswer) {
  // After a default DeviceOutcome is applied, detected_device_kind and detected_protocol are
  // expected as datamega and its protocol, even though the lister returns no ports and detected
  // stays null.
  auto config = profile_config(dir, "/dev/ttyKV9");
  config.device_kind = DeviceKind::Datamega;
  auto rt = make_runtime(config);
  apply_device_outcome(*rt, DeviceOutcome{}, std::chrono::steady_clock::now());
  EXPECT_EQ(dispatch(rt, R"({"type":"PORTS"})"),
            R"({"data":{"available":[],"configured":"/dev/ttyKV9","detected":null,"detected_device_kind":"datamega",)"
            R"("detected_protocol":"burkina-sfe-mcf-bcc","device_kind":"datamega","target_pid":"6119",)"
            R"("target_vid":"03EB"},"status":"success","type":"PORTS_RESULT"})");
}

TEST_F(Dispatch, PortsListingFailure) {
  auto rt = make_runtime(profile_config(dir));
  // A lister failure turns the whole PORTS reply into an error whose text puts two prefixes before
  // the lister's message.
  EXPECT_EQ(dispatch(rt, R"({"type":"PORTS"})", [] { return PortListing(std::unexpected(std::string("sysfs absent"))); }),
            R"({"error":"Erreur série : Listage ports : sysfs absent","status":"error","type":"PORTS_RESULT"})");
}

// The dispatch lists ports twice. The first call fills available; the second fails, which only
// nulls detected while the reply still succeeds, with a detected kind of korvane.
TEST_F(Dispatch, CandidateListingFailureOnlyLeavesDetectedNull) {
  auto rt = make_runtime(profile_config(dir));
  auto calls = std::make_shared<std::atomic<int>>(0);
  PortLister flaky = [calls]() -> PortListing {
    if (calls->fetch_add(1) == 0) return std::vector<PortListEntry>{{"/dev/ttyACM0", UsbPortInfo{0x03EB, 0x6119, std::nullopt, std::nullopt, std::nullopt}}};
    return std::unexpected(std::string("disparu"));
  };
  const auto reply = dispatch(rt, R"({"type":"PORTS"})", flaky);
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find(R"("detected":null,"detected_device_kind":"korvane")"), std::string::npos) << *reply;
  EXPECT_NE(reply->find(R"("available":[{"path":"/dev/ttyACM0")"), std::string::npos) << *reply;
  EXPECT_EQ(calls->load(), 2);
}

// ---- the information query's one retry ----

struct RetryCase {
  std::string name;
  std::vector<DriverError> errors;  // answers before a success
  // Expected number of read_info calls.
  int calls;
  // Expected final error, or nullopt when a success is expected.
  std::optional<DriverError> result;
};

class QueryDeviceInfoRetry : public ::testing::TestWithParam<RetryCase> {};

// read_info is replaced by a stub that fails with the scripted errors in turn and then succeeds. A
// kSem1 failure gets one retry, a second failure is returned as it is, and an mcf timeout or
// another serial error is returned without a retry.
TEST_P(QueryDeviceInfoRetry, AtMostOnceAfterASemaphoreTimeout) {
  const auto& c = GetParam();
  TempDir dir;
  auto rt = make_runtime(profile_config(dir));
  auto calls = std::make_shared<std::atomic<int>>(0);
  ProfileDeviceOperations ops = device_operations_for(rt->config);
  ops.read_info = [calls, errors = c.errors](std::shared_ptr<McfRuntime>) -> boost::asio::awaitable<Result<DeviceInfo>> {
    // fetch_add returns the count before this call, so the first call gets errors[0] and the call
    // after the last scripted error succeeds.
    const auto n = static_cast<std::size_t>(calls->fetch_add(1));
    if (n < errors.size()) co_return fail(errors[n]);
    DeviceInfo info;
    info.mid = "NIM";
    co_return info;
  };
  AsyncRunner runner;
  const auto result = runner.run(query_device_info(rt, ops));
  EXPECT_EQ(calls->load(), c.calls);
  if (c.result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), *c.result);
  } else {
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mid, "NIM");
  }
}

// kSem1 starts every retried case; kSem2 is what comes back when the retry also fails.
const DriverError kSem1 = DriverError::serial("écriture impossible (os error 121)");
const DriverError kSem2 = DriverError::device_not_connected("Le délai de temporisation du sémaphore a expiré");

INSTANTIATE_TEST_SUITE_P(Errors, QueryDeviceInfoRetry,
                         ::testing::Values(RetryCase{"success", {}, 1, std::nullopt},
                                           RetryCase{"semaphore_then_success", {kSem1}, 2, std::nullopt},
                                           RetryCase{"semaphore_twice", {kSem1, kSem2}, 2, kSem2},
                                           RetryCase{"timeout_not_retried", {DriverError::mcf_timeout()}, 1,
                                                     DriverError::mcf_timeout()},
                                           RetryCase{"other_serial_not_retried", {DriverError::serial("EIO")}, 1,
                                                     DriverError::serial("EIO")}),
                         [](const auto& info) { return info.param.name; });

// ---- reply forms ----

TEST(CommandReplies, TextsThatAreNotUtf8AreReplacedNotThrown) {
  // A stray 0xFF and a lone lead byte 0xC3 are each expected as one replacement character in the
  // JSON, not as an exception.
  DeviceInfo info;
  info.company_name = "\xFF" "SOCIETE";
  const auto reply = info_result_message(info);
  EXPECT_NE(reply.find(R"("company_name":")" "\xEF\xBF\xBD" "SOCIETE\""), std::string::npos) << reply;
  EXPECT_EQ(check_result_message(fail(DriverError::serial("\xC3"))),
            R"({"data":{"error":"Erreur série : )" "\xEF\xBF\xBD" R"(","status":"DeviceNotConnected"},)"
            R"("status":"success","type":"CHECK_RESULT"})");
}

TEST(CommandReplies, CheckAndErrorForms) {
  // CHECK wraps a NAK in a success envelope, while INFO's error form keeps the quotes and line
  // feed of the device text JSON-escaped.
  EXPECT_EQ(check_result_message(fail(DriverError::mcf_nak())),
            R"x({"data":{"error":"MCF : requête invalide (NAK)","status":"DeviceNotConnected"},"status":"success",)x"
            R"("type":"CHECK_RESULT"})");
  EXPECT_EQ(info_result_message(fail(DriverError::mcf_app("\"x\"\n"))),
            R"({"error":"Erreur MCF : \"x\"\n","status":"error","type":"INFO_RESULT"})");
}

// A hosted-service text that holds a line feed and a terminal escape sequence cannot
// forge a log line: every line that names it shows them escaped, on one line.
TEST_F(Dispatch, InvoiceIdWithControlCharactersStaysOnOneLogLine) {
  auto rt = make_runtime(profile_config(dir));
  const auto reply = dispatch(rt, R"({"type":"BILL","invoiceId":"a\nb\u001b[2K","payload":{"isf":"ISF-1",)"
                                  R"("invoice_number":"F-9","products":[{"label":"Pain","tax":"B","price":500}],)"
                                  R"("payments":[{"mode":"E","amount":500}]}})");
  ASSERT_TRUE(reply);
  // The reply itself carries the identifier as it came (JSON-escaped).
  EXPECT_TRUE(reply->starts_with(R"({"type":"BILL_RESULT","invoiceId":"a\nb\u001b[2K","status":"success")")) << *reply;
  const auto lines = cap.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "INFO e_ovanti_driver::ws_client: [wss] BILL re\xC3\xA7u \xE2\x80\x94 invoiceId: a\\nb\\u{1b}[2K");
  // One dispatch writes exactly one CERTIFIED line.
  EXPECT_EQ(cap.count("[wss] CERTIFIED a\\nb\\u{1b}[2K \xE2\x80\x94 DGI# "), 1u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
  }
}

// ---- a replay answered at once ----

// The link's immediate reply gives a remembered bill exactly the reply the dispatch would
// give it (the same text, "_reqId" in place, the same refusal of other content), after
// the same "BILL reçu" line; anything else, and a bill not yet certified, is left to the
// dispatch without a line.
TEST_F(Dispatch, RememberedBillIsAnsweredAtOnceAsTheDispatchAnswersIt) {
  auto rt = make_runtime(profile_config(dir));
  const std::string bill = R"({"_reqId":"r-1","type":"BILL","invoiceId":"INV-9","payload":{"isf":"ISF-1",)"
                           R"("invoice_number":"F-9","products":[{"label":"Pain","tax":"B","price":500}],)"
                           R"("payments":[{"mode":"E","amount":500}]}})";
  const std::string other_content = R"({"_reqId":"r-3","type":"BILL","invoiceId":"INV-9","payload":{"isf":"ISF-1",)"
                                    R"("invoice_number":"F-9","products":[{"label":"Pain","tax":"B","price":700}],)"
                                    R"("payments":[{"mode":"E","amount":700}]}})";
  // Both this dispatch and the immediate-reply calls pass the text through
  // ws_command_with_request_id, so the two paths see the same input and their replies can be
  // compared byte for byte.
  auto dispatched = [&](const std::string& text) {
    CommandServices services{device_operations_for(rt->config, fast_device()), fixed_ports({})};
    return runner.run(ws_dispatch_with(rt, ws_command_with_request_id(text), std::move(services)));
  };

  // Before anything is certified nothing is remembered, so no text gets an immediate reply, not
  // even the bill, and nothing is logged.
  for (const std::string& text : {bill, std::string(R"({"type":"INFO","_reqId":"r-2"})"), std::string("not json {"),
                                  std::string(R"({"type":"PONG"})")}) {
    EXPECT_EQ(ws_immediate_reply(*rt, ws_command_with_request_id(text)), std::nullopt) << text;
  }
  EXPECT_TRUE(cap.lines().empty());

  // The runtime shared by the later calls now remembers this bill.
  ASSERT_TRUE(dispatched(bill));  // certified
  cap.clear();
  const auto at_once = ws_immediate_reply(*rt, ws_command_with_request_id(bill));
  ASSERT_TRUE(at_once);
  EXPECT_EQ(cap.lines(), (std::vector<std::string>{
                             "INFO e_ovanti_driver::ws_client: [wss] BILL re\xC3\xA7u \xE2\x80\x94 invoiceId: INV-9",
                             "INFO e_ovanti_driver::ws_client: [wss] CERTIFIED INV-9 \xE2\x80\x94 DGI# F-9"}));
  EXPECT_TRUE(at_once->starts_with(R"({"_reqId":"r-1","data":{)")) << *at_once;
  // Dispatching the same bill again gives the same reply as the immediate path; the journal check
  // at the end shows it was not certified a second time.
  EXPECT_EQ(at_once, dispatched(bill));

  // Same invoiceId, isf and invoice number but different amounts: both paths must refuse with the
  // same text.
  const auto refused = ws_immediate_reply(*rt, ws_command_with_request_id(other_content));
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("existe déjà avec un contenu différent"), std::string::npos) << *refused;
  EXPECT_EQ(refused, dispatched(other_content));
  // Neither the replays nor the refused bill added a journal row.
  EXPECT_EQ(journal_rows(dir / "journal.sqlite3"), std::vector<std::string>{"invoice:ISF-1:F-9|korvane|CERTIFIEE"});
}

}  // namespace
}  // namespace eovanti
