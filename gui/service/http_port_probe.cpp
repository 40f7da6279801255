/*
 * Checks, before the driver starts, that every target's HTTP host and port can be listened on, by
 * listening there. Each host is resolved with getaddrinfo, and its addresses are tried in order
 * until one binds and listens. The socket that succeeds stays open in a Listener until every
 * target has been tried, so a later target on the same address fails. The error names the profile
 * and the last failure seen.
 */
#include "gui/service/http_port_probe.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "driver/common/os_error.hpp"
#include "driver/common/unicode_text.hpp"

namespace eovanti::gui {

namespace {

// Owns one listening socket and closes it when destroyed. Copying is deleted so that a descriptor
// is never closed twice.
class Listener {
 public:
  explicit Listener(int fd) : fd_(fd) {}
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  int fd_;
};

// "[::1]" and " [::1] " are probed as "::1".
std::string probe_host(const std::string& driver_host) {
  // Brackets are removed from both ends, any number of them. For example, " [::1] " becomes "::1",
  // which getaddrinfo accepts.
  std::string host(trim_white_space(driver_host));
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(0, 1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
  return host;
}

}  // namespace

ServiceOutcome probe_http_ports(const std::vector<ProbeTarget>& targets) {
  // Every listener stays open until all targets are tried.
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const ProbeTarget& target : targets) {
    const std::string host = probe_host(target.driver_host);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.driver_port);
    const int resolved = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    std::string last_error;
    bool listening = false;
    if (resolved != 0) {
      // EAI_SYSTEM means the cause is in errno, and the other codes have their own text from
      // gai_strerror.
      last_error = resolved == EAI_SYSTEM ? last_os_error_text() : ::gai_strerror(resolved);
    } else if (found == nullptr) {
      last_error = "no address";
    }
    // The loop is skipped when resolution failed, and it stops at the first address that listens.
    for (addrinfo* a = resolved == 0 ? found : nullptr; a != nullptr && !listening; a = a->ai_next) {
      const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        last_error = last_os_error_text();
        continue;
      }
      const int on = 1;
      // With SO_REUSEADDR, a port left in TIME_WAIT by a stopped driver can still be bound, so
      // only a live listener makes the probe fail.
      if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 ||
          ::listen(fd, 128) != 0) {
        last_error = last_os_error_text();
        ::close(fd);
        continue;
      }
      listeners.push_back(std::make_unique<Listener>(fd));
      listening = true;
    }
    // The address list is freed whether or not a socket was kept.
    if (found) ::freeaddrinfo(found);
    if (!listening) {
      // Returning destroys the listeners vector, which closes every probe socket opened so far.
      return std::unexpected(fmt::format(
          "MCF {} : adresse HTTP {}:{} occupée ou inaccessible ({}). Vérifiez l'ancien driver avant de démarrer ; "
          "aucun processus inconnu n'a été arrêté.",
          target.profile_number, host, target.driver_port, last_error));
    }
  }
  return {};
}

}  // namespace eovanti::gui
