// saas-standin: a local stand-in of the hosted invoicing service, for trying the
// driver's link on this machine. It listens on a loopback address with the given
// certificate, prints every connection (its upgrade headers, the key never shown),
// every reply and every close, answers PING with PONG, and sends what it is told:
//
//   a line of JSON          sent as a Text message to the latest connection
//   /close CODE [REASON]    closing handshake with that code (4401, 4409, 1000 ...)
//   /close-cut CODE         Close, the driver's Close read, then TCP ended without TLS close_notify
//   /close-hold CODE MS     Close, then the TCP connection held MS ms, nothing answered
//   /ping [PAYLOAD]         a WebSocket Ping
//   /drop                   closes the TCP connection without a Close message
//   /sleep MS               waits
//   /file PATH              runs the lines of a file
//   # ...                   comment; empty lines are skipped
//
// Lines come from standard input and, for each new connection, from --commands FILE.
// When SAAS_STANDIN_API_KEY is set, a connection whose authorization is not
// "Bearer {key}" is closed with code 4401.

#include <pthread.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "tools/saas_standin/standin_server.hpp"

namespace {

using eovanti::standin::StandinConnection;
using eovanti::standin::StandinEvent;
using eovanti::standin::StandinOptions;
using eovanti::standin::StandinServer;

std::mutex output_mutex;

void print(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

std::string describe(const StandinConnection& connection) {
  const auto& request = connection.request();
  std::ostringstream out;
  out << "[" << connection.id() << "] connected: " << request.method << " " << request.target;
  out << "  x-mcf-profile-id=" << request.header("x-mcf-profile-id").value_or("(none)");
  if (auto authorization = request.header("authorization")) {
    bool bearer = authorization->rfind("Bearer ", 0) == 0;
    out << "  authorization=" << (bearer ? "Bearer" : "(not Bearer)") << " ("
        << authorization->size() - (bearer ? 7 : 0) << " characters, not shown)";
  } else {
    out << "  authorization=(none)";
  }
  out << "  sni=" << request.server_name.value_or("(none)");
  return out.str();
}

// Runs one command line against the connection; false when the line is unusable.
bool run_line(StandinConnection& connection, const std::string& raw, int depth = 0) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  if (line.empty() || line[0] == '#') return true;
  std::string prefix = "[" + std::to_string(connection.id()) + "] ";
  if (line[0] != '/') {
    print(prefix + "-> " + line);
    connection.send_text(line);
    return true;
  }
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  std::string rest;
  std::getline(in >> std::ws, rest);
  if (verb == "/close") {
    std::istringstream args(rest);
    unsigned code = 0;
    if (!(args >> code) || code > 65535) {
      print("usage: /close CODE [REASON]");
      return false;
    }
    std::string reason;
    std::getline(args >> std::ws, reason);
    print(prefix + "-> close " + std::to_string(code));
    connection.close(static_cast<std::uint16_t>(code), reason);
  } else if (verb == "/close-cut" || verb == "/close-hold") {
    std::istringstream args(rest);
    unsigned code = 0;
    long ms = 0;
    const bool hold = verb == "/close-hold";
    if (!(args >> code) || code > 65535 || (hold && (!(args >> ms) || ms < 0))) {
      print(hold ? "usage: /close-hold CODE MS" : "usage: /close-cut CODE");
      return false;
    }
    print(prefix + "-> " + verb.substr(1) + " " + std::to_string(code));
    if (hold) {
      connection.close_then_hold(static_cast<std::uint16_t>(code), std::chrono::milliseconds(ms));
    } else {
      connection.close_then_cut(static_cast<std::uint16_t>(code));
    }
  } else if (verb == "/ping") {
    print(prefix + "-> WebSocket ping");
    connection.send_ping(rest);
  } else if (verb == "/drop") {
    print(prefix + "-> drop");
    connection.drop();
  } else if (verb == "/sleep") {
    char* end = nullptr;
    long ms = std::strtol(rest.c_str(), &end, 10);
    if (rest.empty() || *end != '\0' || ms < 0) {
      print("usage: /sleep MS");
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  } else if (verb == "/file") {
    if (depth > 4) {
      print("/file: nested too deep");
      return false;
    }
    std::ifstream file(rest);
    if (!file) {
      print("/file: cannot open " + rest);
      return false;
    }
    for (std::string next; std::getline(file, next);) run_line(connection, next, depth + 1);
  } else {
    print("unknown command " + verb + " (/close, /close-cut, /close-hold, /ping, /drop, /sleep, /file)");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Local stand-in of the hosted invoicing service (TLS WebSocket on loopback)"};
  StandinOptions options;
  std::string commands_file;
  bool no_pong = false;
  app.add_option("--cert", options.certificate_file, "PEM certificate chain of the server")->required();
  app.add_option("--key", options.private_key_file, "PEM private key of the server")->required();
  app.add_option("--address", options.address, "loopback address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "TCP port (0: any free port)")->capture_default_str();
  app.add_option("--commands", commands_file, "lines run on every new connection");
  app.add_flag("--no-pong", no_pong, "do not answer PING");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  options.answer_ping = !no_pong;
  if (const char* key = std::getenv("SAAS_STANDIN_API_KEY"); key && *key) options.expected_api_key = key;

  std::vector<std::string> per_connection;
  if (!commands_file.empty()) {
    std::ifstream file(commands_file);
    if (!file) {
      std::cerr << "saas-standin: cannot open " << commands_file << "\n";
      return 1;
    }
    for (std::string line; std::getline(file, line);) per_connection.push_back(line);
  }

  // Signals are taken by sigwait below, not by any thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::unique_ptr<StandinServer> server;
  try {
    server = std::make_unique<StandinServer>(options);
  } catch (const std::exception& e) {
    std::cerr << "saas-standin: " << e.what() << "\n";
    return 1;
  }
  server->set_listener([](const StandinEvent& event) {
    std::string prefix = "[" + std::to_string(event.connection) + "] ";
    switch (event.kind) {
      case StandinEvent::Kind::Text:
        print(prefix + "<- " + event.text);
        break;
      case StandinEvent::Kind::Ping:
        print(prefix + "<- PING");
        break;
      case StandinEvent::Kind::Closed:
        print(prefix + "ended: " + event.text);
        break;
      case StandinEvent::Kind::Connected:
        break;
    }
  });
  print("listening on wss://" + options.address + ":" + std::to_string(server->port()) + "/api/mcf-ws");

  std::mutex current_mutex;
  std::condition_variable current_changed;
  std::shared_ptr<StandinConnection> current;

  std::thread watcher([&] {
    for (;;) {
      std::shared_ptr<StandinConnection> connection = server->next_connection(std::chrono::hours(24));
      if (!connection) continue;
      print(describe(*connection));
      {
        std::lock_guard lock(current_mutex);
        current = connection;
      }
      current_changed.notify_all();
      for (const std::string& line : per_connection) run_line(*connection, line);
    }
  });
  watcher.detach();

  std::thread input([&] {
    for (std::string line; std::getline(std::cin, line);) {
      std::shared_ptr<StandinConnection> target;
      {
        std::unique_lock lock(current_mutex);
        current_changed.wait(lock, [&] { return current != nullptr; });
        target = current;
      }
      run_line(*target, line);
    }
  });
  input.detach();

  int signal = 0;
  sigwait(&stop_signals, &signal);
  print("stopping");
  std::_Exit(0);
}
