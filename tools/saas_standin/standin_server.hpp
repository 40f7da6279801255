#pragma once
// A local stand-in of the hosted invoicing service: a small TLS WebSocket server on a
// loopback address that records each upgrade request, answers the driver's PING with
// PONG, and lets its owner send commands, WebSocket pings and closes with any code.
// Used by the saas-standin tool and, in-process, by the link's tests.
//
// All network work runs on one thread owned by the server; the methods below may be
// called from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eovanti::standin {

// The driver's keep-alive text and the answer the stand-in gives it.
inline constexpr std::string_view kPingText = R"({"type":"PING"})";
inline constexpr std::string_view kPongText = R"({"type":"PONG"})";

struct StandinOptions {
  // PEM files of the server's certificate chain and private key.
  std::string certificate_file;
  std::string private_key_file;
  // Loopback only.
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: any free port
  // When set, an upgrade whose authorization header is not "Bearer {key}" is accepted
  // and then closed with code 4401, as the service refuses a key.
  std::optional<std::string> expected_api_key;
  // Answer each PING text with a PONG text.
  bool answer_ping = true;
  // False: after the upgrade nothing is ever read (a peer that stops reading).
  bool read_messages = true;
};

// The upgrade request as received. Header names are lower-cased.
struct UpgradeRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  // The server name the client sent in its TLS hello, if any.
  std::optional<std::string> server_name;

  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct StandinEvent {
  enum class Kind { Connected, Text, Ping, Closed };
  Kind kind = Kind::Text;
  std::size_t connection = 0;  // 1-based, in order of the upgrades
  std::string text;            // Text: the message; Closed: how the link ended
};

class StandinConnection {
 public:
  struct Core;
  explicit StandinConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  std::size_t id() const;
  const UpgradeRequest& request() const;

  // Queued in order on the connection.
  void send_text(std::string text);
  void send_binary(std::string data);
  void send_ping(std::string payload = {});
  // Starts the closing handshake with this code (and reason).
  void close(std::uint16_t code, std::string reason = {});
  // Ends the link as some servers and proxies do, without the TLS shutdown: sends a
  // Close with this code, reads the driver's answering Close, then ends the TCP
  // connection without a TLS close_notify.
  void close_then_cut(std::uint16_t code);
  // Sends a Close with this code, then keeps the TCP connection open for `hold`,
  // answering nothing (neither the driver's Close nor its TLS shutdown); ends earlier
  // when the driver closes the connection.
  void close_then_hold(std::uint16_t code, std::chrono::milliseconds hold);
  // Closes the TCP connection without a Close message.
  void drop();

  // Texts received, PINGs left out, in order; waits up to the time-out for the next.
  std::optional<std::string> next_text(std::chrono::milliseconds timeout);
  std::size_t ping_count() const;
  bool wait_for_pings(std::size_t count, std::chrono::milliseconds timeout);
  // WebSocket Pong frames received (the answers to send_ping).
  bool wait_for_pongs(std::size_t count, std::chrono::milliseconds timeout);
  // Whether the link has ended; waits up to the time-out.
  bool wait_closed(std::chrono::milliseconds timeout);
  bool closed() const;

  std::shared_ptr<Core> core() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};

class StandinServer {
 public:
  // Listens at once; throws std::runtime_error when the certificate, the key or the
  // address cannot be used.
  explicit StandinServer(StandinOptions options);
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  std::uint16_t port() const;
  // The next upgraded connection (in order of arrival), waiting up to the time-out.
  std::shared_ptr<StandinConnection> next_connection(std::chrono::milliseconds timeout);
  // TCP connections accepted and upgrades completed so far.
  std::size_t tcp_accepts() const;
  std::size_t upgrades() const;
  // Called on the server's thread for every event (the tool prints them).
  void set_listener(std::function<void(const StandinEvent&)> listener);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace eovanti::standin
