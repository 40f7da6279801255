// The hosted-service link over loopback, against the in-process stand-in.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/tests/ws_client/link_harness.hpp"

namespace eovanti::testing {
namespace {

using standin::StandinConnection;
using standin::StandinOptions;
using standin::StandinServer;

// Log text for an overflowing command queue: 16 commands may wait beside the running one, and one
// more ends the connection.
constexpr std::string_view kFullQueue =
    "File WebSocket pleine (16 commandes en attente) ; aucune commande supplémentaire acceptée";

class WsLinkTest : public ::testing::Test {
 protected:
  const TestPki& pki = test_pki();
  LogCapture log;

  StandinOptions standin_options(const TestCertificate& cert) {
    StandinOptions options;
    options.certificate_file = cert.certificate_file;
    options.private_key_file = cert.private_key_file;
    return options;
  }
  StandinOptions standin_options() { return standin_options(pki.localhost); }

  // Texts counted in seconds; the keep-alive out of the way unless a test wants it.
  static WsTimings quiet_timings() {
    WsTimings timings;
    timings.second = 1s;
    timings.ping_period = 600s;
    timings.silence_limit = 1900s;
    timings.write_timeout = 5s;
    timings.connect_timeout = 10s;
    return timings;
  }

  // Always connects to the given port on loopback. host only changes the name the link uses, which
  // matters for the TLS server-name and certificate-name tests.
  WsLinkOptions options_for(std::uint16_t port, const ScriptedDispatch& dispatch,
                            WsTimings timings = quiet_timings(), std::string host = "127.0.0.1") {
    WsLinkOptions options;
    options.endpoint = WsEndpoint{std::move(host), port, pki.ca_pem};
    options.timings = timings;
    options.dispatch = dispatch.function();
    return options;
  }

  static DriverProfileConfig profile(std::uint64_t number = 1, std::string api_key = "k-123") {
    DriverProfileConfig config;
    config.profile_number = number;
    config.api_key = std::move(api_key);
    return config;
  }

  // The URL the link logs. Tests compare it with the endpoint port to show where the link actually
  // connects.
  static std::string url(std::uint16_t port) { return "wss://127.0.0.1:" + std::to_string(port) + "/api/mcf-ws"; }
};

// ---- connection and upgrade request ----

TEST_F(WsLinkTest, ConnectsWithProfileIdAndBearerKey) {
  // Checks the upgrade request in detail, then shows that each reconnection attempt uses a fresh
  // handshake key.
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  WsTimings timings = quiet_timings();
  // With 20 ms seconds, the reconnection after close(1000) happens well within the 5 s wait for
  // the second connection.
  timings.second = 20ms;  // quick reconnection after the close below
  LinkRunner link(profile(3, "k-123"), options_for(server.port(), dispatch, timings));

  auto first = server.next_connection(5s);
  ASSERT_TRUE(first);
  const auto& request = first->request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/mcf-ws");
  EXPECT_EQ(request.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(request.header("upgrade"), "websocket");
  EXPECT_EQ(request.header("sec-websocket-version"), "13");
  EXPECT_EQ(request.header("x-mcf-profile-id"), "3");
  EXPECT_EQ(request.header_count("authorization"), 1u);
  EXPECT_EQ(request.header("authorization"), "Bearer k-123");
  // The endpoint is an IP address, so no TLS server name is sent.
  EXPECT_FALSE(request.server_name.has_value());  // no server name for an address
  ASSERT_TRUE(request.header("sec-websocket-key"));

  ASSERT_TRUE(wait_for_log(log, "[wss] Connecté au SaaS ✓"));
  EXPECT_EQ(log.count("INFO e_ovanti_driver::ws_client: [wss] Mode SaaS activé — connexion vers " + url(server.port())),
            1u);
  EXPECT_EQ(log.count("INFO e_ovanti_driver::ws_client: [wss] Connexion à " + url(server.port()) + "…"), 1u);

  // Each attempt has a handshake key of its own.
  first->close(1000);
  auto second = server.next_connection(5s);
  ASSERT_TRUE(second);
  EXPECT_NE(second->request().header("sec-websocket-key"), request.header("sec-websocket-key"));
  // "Mode SaaS activé" is logged once per link, not once per connection.
  EXPECT_EQ(log.count("[wss] Mode SaaS activé"), 1u);
  // The API key must never appear in any log line, not even in the connection logs.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("k-123"), std::string::npos) << line;
}

TEST_F(WsLinkTest, AuthorizationHeaderFollowsTheKey) {
  struct Case {
    std::string key;
    std::optional<std::string> authorization;
  };
  // The stand-in reads headers as HTTP does, dropping white space at the ends of a value.
  const Case cases[] = {
      {"", std::nullopt}, {"  ", "Bearer"}, {" k  y ", "Bearer  k  y"}, {"a\tb", "Bearer a\tb"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.key));
    StandinServer server(standin_options());
    ScriptedDispatch dispatch;
    LinkRunner link(profile(1, c.key), options_for(server.port(), dispatch));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->request().header("x-mcf-profile-id"), "1");
    EXPECT_EQ(connection->request().header("authorization"), c.authorization);
  }
}

// A newline in the key fails header parsing before any TCP connection. So "Connexion à" is never
// logged, no accept happens, and the key text stays out of the log.
TEST_F(WsLinkTest, KeyWithControlCharacterIsRefusedBeforeConnecting) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  LinkRunner link(profile(1, "abc\ndef"), options_for(server.port(), dispatch));
  ASSERT_TRUE(wait_for_log(log,
                           "WARN e_ovanti_driver::ws_client: [wss] Connexion perdue : API key invalide : failed to "
                           "parse header value. Reconnexion dans 1s… (tentative 1)"));
  EXPECT_EQ(log.count("[wss] Connexion à"), 0u);
  EXPECT_EQ(server.tcp_accepts(), 0u);
  for (const auto& line : log.lines()) EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

// A key with a non-ASCII byte passes the first check, so "Connexion à" is logged once. It then
// fails as a connection error, still before the server accepts any TCP connection.
TEST_F(WsLinkTest, KeyThatCannotBeWrittenFailsAtTheConnectionStep) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  LinkRunner link(profile(1, "cl\xc3\xa9"), options_for(server.port(), dispatch));
  ASSERT_TRUE(wait_for_log(log, "[wss] Connexion perdue : Erreur connexion WebSocket : "));
  EXPECT_EQ(log.count("[wss] Connexion à " + url(server.port()) + "…"), 1u);
  EXPECT_EQ(server.tcp_accepts(), 0u);
}

TEST_F(WsLinkTest, HostNameIsSentAsServerName) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  LinkRunner link(profile(), options_for(server.port(), dispatch, quiet_timings(), "localhost"));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->request().server_name, "localhost");
  EXPECT_EQ(connection->request().header("host"), "localhost:" + std::to_string(server.port()));
}

// Four ways TLS verification fails: an unknown issuer, roots missing the issuer, a certificate for
// another host name, and an address the certificate does not list. Each must fail before any
// WebSocket upgrade.
TEST_F(WsLinkTest, UntrustedOrMismatchedCertificateIsRefused) {
  struct Case {
    std::string name;
    TestCertificate server_certificate;
    std::string roots;
    std::string host;
  };
  const Case cases[] = {
      {"signed by an unknown CA", pki.foreign_localhost, pki.ca_pem, "127.0.0.1"},
      {"trusted CA not among the roots", pki.localhost, pki.foreign_ca_pem, "127.0.0.1"},
      {"name of another host", pki.other_host, pki.ca_pem, "localhost"},
      {"address not in the certificate", pki.other_host, pki.ca_pem, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture case_log;
    StandinServer server(standin_options(c.server_certificate));
    ScriptedDispatch dispatch;
    WsLinkOptions options = options_for(server.port(), dispatch, quiet_timings(), c.host);
    // Overrides the trusted roots of the endpoint built by options_for, for the "trusted CA not
    // among the roots" case.
    options.endpoint.roots_pem = c.roots;
    LinkRunner link(profile(), options);
    ASSERT_TRUE(wait_for_log(case_log, "[wss] Connexion perdue : Erreur connexion WebSocket : "));
    auto lines = log_lines_with(case_log, "[wss] Connexion perdue");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("certificate verify failed"), std::string::npos) << lines[0];
    EXPECT_EQ(server.upgrades(), 0u);
    EXPECT_EQ(case_log.count("[wss] Connecté au SaaS"), 0u);
  }
}

// A wss_url in the profile is ignored. Only the endpoint in the link options decides where the
// link connects.
TEST_F(WsLinkTest, WssUrlSettingIsIgnored) {
  StandinServer endpoint_server(standin_options());
  StandinServer url_server(standin_options());
  ScriptedDispatch dispatch;
  DriverProfileConfig config = profile();
  config.wss_url = url(url_server.port());
  LinkRunner link(config, options_for(endpoint_server.port(), dispatch));
  ASSERT_TRUE(endpoint_server.next_connection(5s));
  EXPECT_TRUE(log.contains("[wss] Mode SaaS activé — connexion vers " + url(endpoint_server.port())));
  EXPECT_EQ(url_server.tcp_accepts(), 0u);
}

// listen() lets the kernel complete TCP handshakes on its own, but nobody ever accepts or speaks
// TLS. The 200 ms connect_timeout must therefore end the TLS step, logged as "Connection timed
// out".
TEST_F(WsLinkTest, ConnectionStepsAreBounded) {
  // A peer that accepts TCP (through the backlog) and never answers the TLS hello.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  {
    ScriptedDispatch dispatch;
    WsTimings timings = quiet_timings();
    timings.connect_timeout = 200ms;
    LinkRunner link(profile(), options_for(ntohs(address.sin_port), dispatch, timings));
    EXPECT_TRUE(wait_for_log(log,
                             "[wss] Connexion perdue : Erreur connexion WebSocket : Connection timed out. "
                             "Reconnexion dans 1s… (tentative 1)"));
  }
  ::close(listener);
}

// A bound socket that never listens refuses every connection at once. With 2 ms seconds the whole
// back-off runs within the 10 s wait: attempts 1 to 6 wait 1, 2, 4, 8, 16 and 32 "seconds". From
// attempt 7 the log switches to "Serveur injoignable" with a 5-minute wait.
TEST_F(WsLinkTest, ReconnectionWaitsFollowTheTable) {
  // A bound socket that does not listen: every connection is refused.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  std::uint16_t port = ntohs(address.sin_port);
  {
    ScriptedDispatch dispatch;
    WsTimings timings = quiet_timings();
    timings.second = 2ms;
    LinkRunner link(profile(), options_for(port, dispatch, timings));
    ASSERT_TRUE(wait_for_log(log, "[wss] Serveur injoignable (8 tentatives)", 10s));
  }
  ::close(blocker);
  // Only WARN lines count here, so the "Connexion à" INFO lines do not shift the indexes matched
  // against the table.
  std::vector<std::string> warnings = log_lines_with(log, "WARN e_ovanti_driver::ws_client: ");
  ASSERT_GE(warnings.size(), 8u);
  const std::regex lost(
      R"(\[wss\] Connexion perdue : Erreur connexion WebSocket : .+\. Reconnexion dans (\d+)s… \(tentative (\d+)\)$)");
  const unsigned delays[] = {1, 2, 4, 8, 16, 32};
  for (unsigned i = 0; i < 6; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(warnings[i], match, lost)) << warnings[i];
    EXPECT_EQ(match[1], std::to_string(delays[i]));
    EXPECT_EQ(match[2], std::to_string(i + 1));
  }
  for (unsigned i = 6; i < 8; ++i) {
    EXPECT_NE(warnings[i].find("[wss] Serveur injoignable (" + std::to_string(i + 1) +
                               " tentatives) — nouvelle tentative dans 5 min. Cause : Erreur connexion WebSocket : "),
              std::string::npos)
        << warnings[i];
  }
  EXPECT_EQ(log.count("[wss] Mode SaaS activé"), 1u);
  EXPECT_GE(log.count("[wss] Connexion à " + url(port) + "…"), 8u);
}

// ---- commands and replies ----

TEST_F(WsLinkTest, CommandIsAnsweredWithItsRequestId) {
  // Object replies get the command's string _reqId and come out with sorted keys. A numeric _reqId
  // leaves the reply exactly as the dispatch wrote it. Non-JSON text still goes to the dispatch.
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  dispatch.set_reply([](const std::string& text) -> std::optional<std::string> {
    if (text.find("INFO") != std::string::npos) {
      return R"({"type":"INFO_RESULT","status":"success","data":{"tax_p":"","address_line1":"Rue 1"}})";
    }
    if (text == "quiet") return std::nullopt;
    return "plain reply";
  });
  LinkRunner link(profile(), options_for(server.port(), dispatch));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text(R"({"type":"INFO","_reqId":"r-1"})");
  // The dispatch wrote "type" first. After _reqId is set, the keys come out sorted.
  EXPECT_EQ(connection->next_text(5s),
            R"({"_reqId":"r-1","data":{"address_line1":"Rue 1","tax_p":""},"status":"success","type":"INFO_RESULT"})");

  connection->send_text(R"({"type":"INFO","_reqId":7})");
  // _reqId 7 is a number, so the reply is not rewritten and keeps the dispatch's key order.
  EXPECT_EQ(connection->next_text(5s),
            R"({"type":"INFO_RESULT","status":"success","data":{"tax_p":"","address_line1":"Rue 1"}})");

  // A PONG (even with a request id) is dropped; a binary message is ignored; a
  // command without reply gets none; text that is not JSON is still a command.
  connection->send_text(R"({"type":"PONG","_reqId":"p"})");
  connection->send_binary("\x01\x02");
  connection->send_text("quiet");
  connection->send_text("not json {");
  // Only "not json {" answers. The PONG and binary frame never reach the dispatch, and "quiet"
  // reaches it but returns nothing.
  EXPECT_EQ(connection->next_text(5s), "plain reply");
  connection->send_text(R"({"_reqId":"z","type":"bill"})");
  EXPECT_EQ(connection->next_text(5s), "plain reply");  // not an object reply: unchanged

  EXPECT_EQ(dispatch.texts(), (std::vector<std::string>{R"({"type":"INFO","_reqId":"r-1"})",
                                                          R"({"type":"INFO","_reqId":7})", "quiet", "not json {",
                                                          R"({"_reqId":"z","type":"bill"})"}));
  for (const auto& runtime : dispatch.runtimes()) EXPECT_EQ(runtime, link.runtime());
  EXPECT_EQ(log.count("[wss] Connexion perdue"), 0u);
}

// c0 runs held while c1 to c16 fill the queue exactly. A PONG does not take a queue slot. After
// release, all 17 replies come back in order and at most one command ran at a time.
TEST_F(WsLinkTest, SixteenWaitingCommandsAreKeptAndRunInOrder) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  dispatch.set_reply([](const std::string& text) { return std::optional<std::string>("re:" + text); });
  dispatch.hold();
  LinkRunner link(profile(), options_for(server.port(), dispatch));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text("c0");
  ASSERT_TRUE(dispatch.wait_calls(1));
  for (int i = 1; i <= 16; ++i) connection->send_text("c" + std::to_string(i));
  connection->send_text(R"({"type":"PONG"})");  // not queued
  // Gives the link time to dispatch wrongly. Only c0 may be recorded while it is held.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dispatch.texts().size(), 1u);
  dispatch.release();
  for (int i = 0; i <= 16; ++i) EXPECT_EQ(connection->next_text(5s), "re:c" + std::to_string(i));
  EXPECT_EQ(dispatch.most_running(), 1);
  EXPECT_FALSE(connection->closed());
  EXPECT_EQ(log.count("[wss] Connexion perdue"), 0u);
}

// A command the immediate reply answers goes out at once, without the dispatch, when
// nothing runs; while a command runs it waits its turn in the queue like any other and
// goes to the dispatch, so that the replies keep the order of the commands.
TEST_F(WsLinkTest, ImmediateReplyOnlyWhenNothingRunsAndRepliesKeepTheirOrder) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  dispatch.set_reply([](const std::string& text) { return std::optional<std::string>("re:" + text); });
  WsLinkOptions options = options_for(server.port(), dispatch);
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto runtime_seen = std::make_shared<std::atomic<const McfRuntime*>>(nullptr);
  options.immediate_reply = [asked, runtime_seen](McfRuntime& runtime,
                                                  const WsCommand& command) -> std::optional<std::string> {
    ++*asked;
    runtime_seen->store(&runtime);
    if (command.text.find("now") == std::string::npos) return std::nullopt;
    if (command.text.starts_with("{")) return R"({"type":"NOW_RESULT"})";
    return "at once:" + command.text;
  };
  LinkRunner link(profile(), std::move(options));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text("now-1");
  EXPECT_EQ(connection->next_text(5s), "at once:now-1");
  connection->send_text(R"({"type":"now","_reqId":"r-9"})");  // the request id is set as for any reply
  EXPECT_EQ(connection->next_text(5s), R"({"_reqId":"r-9","type":"NOW_RESULT"})");
  connection->send_text("later");
  EXPECT_EQ(connection->next_text(5s), "re:later");
  // Three asks: now-1, the JSON now and later. later got an empty answer and went to the dispatch.
  EXPECT_EQ(asked->load(), 3);

  dispatch.hold();
  connection->send_text("c0");
  ASSERT_TRUE(dispatch.wait_calls(2));
  connection->send_text("now-2");
  connection->send_text("c1");
  std::this_thread::sleep_for(100ms);
  // The fourth ask was for c0, made while nothing ran. now-2 and c1 arrived during c0 and were
  // queued without asking.
  EXPECT_EQ(asked->load(), 4) << "asked only while nothing runs";
  dispatch.release();
  EXPECT_EQ(connection->next_text(5s), "re:c0");
  EXPECT_EQ(connection->next_text(5s), "re:now-2");
  EXPECT_EQ(connection->next_text(5s), "re:c1");
  EXPECT_EQ(dispatch.texts(), (std::vector<std::string>{"later", "c0", "now-2", "c1"}));
  EXPECT_EQ(runtime_seen->load(), link.runtime().get());
  EXPECT_FALSE(connection->closed());
}

// c0 held plus 17 waiting commands is one more than the queue holds, so the connection ends. The
// held c0 still finishes after release, but its reply is discarded, and none of c1 to c17 ever
// runs.
TEST_F(WsLinkTest, SeventeenthWaitingCommandEndsTheConnection) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  dispatch.set_reply([](const std::string& text) { return std::optional<std::string>("re:" + text); });
  dispatch.hold();
  WsTimings timings = quiet_timings();
  timings.second = 20ms;
  LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
  auto first = server.next_connection(5s);
  ASSERT_TRUE(first);

  first->send_text("c0");
  ASSERT_TRUE(dispatch.wait_calls(1));
  for (int i = 1; i <= 17; ++i) first->send_text("c" + std::to_string(i));
  ASSERT_TRUE(wait_for_log(log, "WARN e_ovanti_driver::ws_client: [wss] Connexion perdue : " + std::string(kFullQueue) +
                                    ". Reconnexion dans 1s… (tentative 1)"));
  EXPECT_TRUE(first->wait_closed(5s));

  // The running command is left to finish; its reply goes nowhere, not even to the
  // next connection, and none of the waiting commands ever runs.
  auto second = server.next_connection(5s);
  ASSERT_TRUE(second);
  dispatch.release();
  EXPECT_TRUE(dispatch.wait_finished(1));
  second->send_text("fresh");
  EXPECT_EQ(second->next_text(5s), "re:fresh");
  EXPECT_EQ(dispatch.texts(), (std::vector<std::string>{"c0", "fresh"}));
  // Nothing, not even re:c0, ever arrives on the first connection.
  EXPECT_FALSE(first->next_text(50ms).has_value());
}

// A command task that fails, or an immediate reply that fails, ends the connection alike.
TEST_F(WsLinkTest, FailedCommandTaskEndsTheConnection) {
  // Run once with only the dispatch throwing, and once with the immediate reply throwing too. In
  // the second run the immediate reply fails first, so the dispatch is never called.
  for (const bool at_once : {false, true}) {
    SCOPED_TRACE(at_once ? "immediate reply" : "command task");
    // Cleared between the two runs, so the second wait cannot be satisfied by the first run's
    // line.
    log.clear();
    StandinServer server(standin_options());
    ScriptedDispatch dispatch;
    dispatch.set_reply([](const std::string&) -> std::optional<std::string> { throw std::runtime_error("boom"); });
    WsLinkOptions options = options_for(server.port(), dispatch);
    if (at_once) {
      options.immediate_reply = [](McfRuntime&, const WsCommand&) -> std::optional<std::string> {
        throw std::runtime_error("boom");
      };
    }
    LinkRunner link(profile(), std::move(options));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    connection->send_text(R"({"type":"CHECK"})");
    EXPECT_TRUE(wait_for_log(
        log, "[wss] Connexion perdue : Échec du traitement WebSocket. Reconnexion dans 1s… (tentative 1)"));
    EXPECT_TRUE(connection->wait_closed(5s));
    EXPECT_FALSE(connection->next_text(50ms).has_value());
    EXPECT_EQ(dispatch.texts().size(), at_once ? 0u : 1u);
  }
}

// A loopback TCP relay between the link and the stand-in. What the link writes goes on
// at about 10 MB/s, 64 KiB every 5 ms; the other way goes at once. Every single write of
// the link then makes progress within a fraction of a second, yet a message of 64 MiB
// takes several seconds.
class ThrottledRelay {
 public:
  // Listens on an ephemeral loopback port, accepts a single connection in its thread, and forwards
  // it to target. It throws if the listening socket cannot be set up.
  explicit ThrottledRelay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("relay: cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // shutdown wakes the thread from a blocking accept or read, so the join cannot hang. The
  // descriptors are closed only after the join, so no thread still uses them.
  ~ThrottledRelay() {
    stop_ = true;
    for (int fd : {listener_, client_.load(), upstream_.load()}) {
      if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
    thread_.join();
    for (int fd : {listener_, client_.load(), upstream_.load()}) {
      if (fd >= 0) ::close(fd);
    }
  }
  ThrottledRelay(const ThrottledRelay&) = delete;
  ThrottledRelay& operator=(const ThrottledRelay&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  // The link-to-server direction pauses 5 ms after each read of up to 64 KiB. A 64 MiB message is
  // at least 1024 reads, so at least 5.1 s of pauses. The server-to-link direction runs on its own
  // thread with no pause.
  void run() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    client_ = client;
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    upstream_ = upstream;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(target_);
    // If stop_ is already set or the connect fails, the relay gives up. The accepted client socket
    // stays open until the destructor closes it.
    if (stop_ || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    std::thread back([this, upstream, client] { pump(upstream, client, 0ms); });
    pump(client, upstream, 5ms);
    back.join();
  }

  // Copies until end of stream, a read error or stop_. It then shuts down the write side of to, so
  // the peer sees the end. A failed send returns at once, without that shutdown.
  void pump(int from, int to, std::chrono::milliseconds pause) {
    std::vector<char> buffer(64 << 10);
    while (!stop_) {
      const ssize_t got = ::read(from, buffer.data(), buffer.size());
      if (got <= 0) break;
      for (ssize_t sent = 0; sent < got;) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE; it reports an error
        // instead.
        const ssize_t n = ::send(to, buffer.data() + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += n;
      }
      if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    ::shutdown(to, SHUT_WR);
  }

  std::uint16_t target_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  // Atomic because the destructor reads these descriptors from another thread while run() may
  // still be setting them.
  std::atomic<int> client_{-1};
  std::atomic<int> upstream_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The time-out bounds a whole reply, not each write: a peer that stops reading, and one
// that keeps reading too slowly, both end the link.
TEST_F(WsLinkTest, ReplyThatCannotBeWrittenInTimeTimesOut) {
  for (const bool slow_reader : {false, true}) {
    SCOPED_TRACE(slow_reader ? "slow reader" : "stopped reader");
    LogCapture case_log;
    StandinOptions options = standin_options();
    options.read_messages = slow_reader;
    StandinServer server(options);
    std::optional<ThrottledRelay> relay;
    if (slow_reader) relay.emplace(server.port());
    ScriptedDispatch dispatch;
    // 64 << 20 is 67,108,864 bytes of 'x'.
    dispatch.set_reply([](const std::string&) { return std::optional<std::string>(std::string(64 << 20, 'x')); });
    WsTimings timings = quiet_timings();
    // Through the relay each write ends well within a second; the reply takes seconds.
    timings.write_timeout = slow_reader ? 1s : 300ms;
    LinkRunner link(profile(), options_for(relay ? relay->port() : server.port(), dispatch, timings));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    connection->send_text(R"({"type":"INFO"})");
    EXPECT_TRUE(wait_for_log(case_log,
                             "[wss] Connexion perdue : Délai d'écriture WebSocket dépassé. Reconnexion dans 1s… "
                             "(tentative 1)",
                             10s));
  }
}

// A PING that falls due while a reply given at once is still being written waits for
// that write, then goes out after it: the reply arrives whole and the PINGs go on.
TEST_F(WsLinkTest, PingDueDuringAReplyGivenAtOnceFollowsIt) {
  StandinServer server(standin_options());
  ThrottledRelay relay(server.port());
  ScriptedDispatch dispatch;
  dispatch.set_reply([](const std::string& text) { return std::optional<std::string>("re:" + text); });
  WsTimings timings = quiet_timings();
  timings.ping_period = 100ms;
  WsLinkOptions options = options_for(relay.port(), dispatch, timings);
  const std::string large(4 << 20, 'x');  // about 0.4 s through the relay
  options.immediate_reply = [&large](McfRuntime&, const WsCommand& command) -> std::optional<std::string> {
    if (command.text == "now") return large;
    return std::nullopt;
  };
  LinkRunner link(profile(), std::move(options));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);

  connection->send_text("now");
  std::optional<std::string> reply = connection->next_text(10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), large.size());
  EXPECT_EQ(*reply, large);
  const std::size_t pings = connection->ping_count();
  // Two more PINGs after the large reply show the keep-alive resumed.
  EXPECT_TRUE(connection->wait_for_pings(pings + 2, 5s));
  connection->send_text("later");
  EXPECT_EQ(connection->next_text(5s), "re:later");
  EXPECT_EQ(dispatch.texts(), (std::vector<std::string>{"later"}));
  EXPECT_FALSE(connection->closed());
  EXPECT_EQ(log.count("[wss] Connexion perdue"), 0u);
}

// ---- how a connection ends ----

TEST_F(WsLinkTest, CloseCodesDecideTheOutcome) {
  struct Case {
    std::uint16_t code;  // 0: a Close without code
    std::string line;
  };
  const Case cases[] = {
      {4401,
       "WARN e_ovanti_driver::ws_client: [wss] Connexion perdue : Serveur : clé API refusée (4401) ; vérifiez "
       "DRIVER_API_KEY. Reconnexion dans 1s… (tentative 1)"},
      {4409,
       "WARN e_ovanti_driver::ws_client: [wss] Connexion perdue : Serveur : un driver est déjà connecté pour cette "
       "organisation (4409). Reconnexion dans 1s… (tentative 1)"},
      {1000, "WARN e_ovanti_driver::ws_client: [wss] Connexion fermée après 0s seulement. Reconnexion dans 1s…"},
      {4000, "WARN e_ovanti_driver::ws_client: [wss] Connexion fermée après 0s seulement. Reconnexion dans 1s…"},
      {0, "WARN e_ovanti_driver::ws_client: [wss] Connexion fermée après 0s seulement. Reconnexion dans 1s…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    LogCapture case_log;
    StandinServer server(standin_options());
    ScriptedDispatch dispatch;
    LinkRunner link(profile(), options_for(server.port(), dispatch));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    connection->close(c.code);
    EXPECT_TRUE(wait_for_log(case_log, c.line));
    EXPECT_TRUE(connection->wait_closed(5s));
  }
}

// With 5 ms seconds the link reconnects quickly. Each 4401 refusal counts as a failed attempt, so
// the second refusal is logged as attempt 2 with a 2-second wait.
TEST_F(WsLinkTest, KeyRefusedByTheServiceCountsAsFailure) {
  StandinOptions options = standin_options();
  options.expected_api_key = "right-key";
  StandinServer server(options);
  ScriptedDispatch dispatch;
  WsTimings timings = quiet_timings();
  timings.second = 5ms;
  LinkRunner link(profile(1, "wrong-key"), options_for(server.port(), dispatch, timings));
  EXPECT_TRUE(wait_for_log(log, "[wss] Connexion perdue : Serveur : clé API refusée (4401) ; vérifiez DRIVER_API_KEY. "
                                "Reconnexion dans 2s… (tentative 2)"));
}

TEST_F(WsLinkTest, DroppedConnectionIsAReadError) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  LinkRunner link(profile(), options_for(server.port(), dispatch));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);
  // drop() cuts the connection without a Close frame, so the link sees a read error rather than a
  // close code.
  connection->drop();
  EXPECT_TRUE(wait_for_log(log, "[wss] Connexion perdue : Erreur lecture WebSocket : "));
}

// ---- keep-alive ----

TEST_F(WsLinkTest, FirstPingAfterOnePeriodAndPongsKeepTheLinkAlive) {
  StandinServer server(standin_options());
  ScriptedDispatch dispatch;
  WsTimings timings = quiet_timings();
  timings.ping_period = 300ms;
  timings.silence_limit = 950ms;
  LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->ping_count(), 0u);  // nothing at the start
  // Answered each time, the PINGs go on past the silence limit.
  EXPECT_TRUE(connection->wait_for_pings(5, 5s));
  EXPECT_EQ(log.count("[wss] Connexion perdue"), 0u);
  EXPECT_TRUE(dispatch.texts().empty());  // PONGs never reach the dispatch
}

// With 10 ms seconds, the 300 ms period is 30 "seconds" and the 950 ms limit is 95. Ticks at 30,
// 60 and 90 send PINGs, and the tick at 120 is the first past 95, so it ends the link. The logged
// silence must be at least 120 and below 150, the fifth tick.
TEST_F(WsLinkTest, SilenceEndsTheLinkOnTheFirstTickPastTheLimit) {
  StandinOptions options = standin_options();
  options.answer_ping = false;
  StandinServer server(options);
  ScriptedDispatch dispatch;
  WsTimings timings = quiet_timings();
  timings.second = 10ms;
  timings.ping_period = 300ms;
  timings.silence_limit = 950ms;
  LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(wait_for_log(log, "(PONG manquant) ; liaison considérée morte"));
  // Three ticks send a PING; the fourth (120 "seconds" after the start) ends the link.
  EXPECT_TRUE(connection->wait_closed(5s));
  EXPECT_EQ(connection->ping_count(), 3u);
  auto lines = log_lines_with(log, "[wss] Connexion perdue");
  ASSERT_EQ(lines.size(), 1u);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(
      lines[0], match,
      std::regex(R"(\[wss\] Connexion perdue : Aucune trame reçue du serveur depuis (\d+)s \(PONG manquant\) ; liaison )"
                 R"(considérée morte\. Reconnexion dans 1s… \(tentative 1\)$)")))
      << lines[0];
  int seconds = std::stoi(match[1]);
  EXPECT_GE(seconds, 120);
  EXPECT_LT(seconds, 150);  // before a fifth tick
}

TEST_F(WsLinkTest, ControlAndBinaryFramesCountAsReceived) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "ping");
    LogCapture case_log;
    StandinOptions options = standin_options();
    options.answer_ping = false;
    StandinServer server(options);
    ScriptedDispatch dispatch;
    WsTimings timings = quiet_timings();
    timings.ping_period = 300ms;
    timings.silence_limit = 900ms;
    LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    for (int i = 0; i < 20; ++i) {
      if (binary) {
        connection->send_binary("b");
      } else {
        connection->send_ping("p");
      }
      std::this_thread::sleep_for(80ms);
    }
    if (!binary) {
      EXPECT_TRUE(connection->wait_for_pongs(1, 1s));  // WebSocket Ping answered with Pong
    }
    EXPECT_EQ(case_log.count("[wss] Connexion perdue"), 0u);
    EXPECT_GE(connection->ping_count(), 4u);
    EXPECT_TRUE(dispatch.texts().empty());
  }
}

// Servers and proxies that end a link without the TLS closing handshake: once the
// Close has arrived, its code decides, and the closing handshake is bounded.
TEST_F(WsLinkTest, CloseCodeDecidesWhateverTheTransportDoesAfterwards) {
  enum class End { Cut, Hold };
  struct Case {
    End end;
    std::uint16_t code;
    std::string line;
  };
  const std::string refused =
      "WARN e_ovanti_driver::ws_client: [wss] Connexion perdue : Serveur : clé API refusée (4401) ; vérifiez "
      "DRIVER_API_KEY. Reconnexion dans 1s… (tentative 1)";
  const std::string clean =
      "WARN e_ovanti_driver::ws_client: [wss] Connexion fermée après 0s seulement. Reconnexion dans 1s…";
  const Case cases[] = {
      {End::Cut, 4401, refused},
      {End::Cut, 1000, clean},
      {End::Hold, 4401, refused},
      {End::Hold, 1000, clean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.end == End::Cut ? "cut " : "hold ") + std::to_string(c.code));
    LogCapture case_log;
    StandinServer server(standin_options());
    ScriptedDispatch dispatch;
    WsTimings timings = quiet_timings();
    timings.write_timeout = 500ms;
    LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
    auto connection = server.next_connection(5s);
    ASSERT_TRUE(connection);
    if (c.end == End::Cut) {
      connection->close_then_cut(c.code);
    } else {
      connection->close_then_hold(c.code, 60s);  // far longer than the closing handshake may take
    }
    EXPECT_TRUE(wait_for_log(case_log, c.line, 10s));
    EXPECT_EQ(case_log.count("Erreur lecture WebSocket"), 0u);
    EXPECT_TRUE(connection->wait_closed(10s));
  }
}

// Beast answers a Ping inside its read; a Pong that cannot be written is caught like
// any send, without waiting for the keep-alive.
TEST_F(WsLinkTest, PongThatCannotBeWrittenTimesOut) {
  StandinOptions options = standin_options();
  options.read_messages = false;  // the server pings but never reads the answers
  StandinServer server(options);
  ScriptedDispatch dispatch;
  WsTimings timings = quiet_timings();
  timings.write_timeout = 300ms;
  LinkRunner link(profile(), options_for(server.port(), dispatch, timings));
  auto connection = server.next_connection(5s);
  ASSERT_TRUE(connection);
  const std::string payload(125, 'p');
  const std::string line =
      "[wss] Connexion perdue : Délai d'écriture WebSocket dépassé. Reconnexion dans 1s… (tentative 1)";
  for (int batch = 0; batch < 200 && !log.contains(line); ++batch) {
    for (int i = 0; i < 500; ++i) connection->send_ping(payload);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(wait_for_log(log, line, 10s));
  EXPECT_EQ(dispatch.texts().size(), 0u);
}

}  // namespace
}  // namespace eovanti::testing
