#include "tests/support/loopback_port.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace eovanti::testing {
namespace {

constexpr unsigned kLowestPort = 10000;
constexpr unsigned kHighestPort = 65535;

// The kernel's range of local ports for outgoing connections (Linux's default when the
// file cannot be read).
std::pair<unsigned, unsigned> outgoing_port_range() {
  unsigned low = 32768;
  unsigned high = 60999;
  std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned read_low = 0;
  unsigned read_high = 0;
  if (file >> read_low >> read_high && read_low <= read_high) {
    low = read_low;
    high = read_high;
  }
  return {low, high};
}

bool bindable(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  // No address reuse: a port still in TIME_WAIT is passed over as well.
  const bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Every process that runs the tests locks the byte of each port it hands out in one
// shared file, for as long as it lives (open-file-description locks: released by the
// kernel when the process ends, however it ends).
class PortLocks {
 public:
  PortLocks() {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "e-ovanti-test-ports.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::fchmod(fd_, 0666);  // shared by every user that runs the tests
  }

  // False when another process holds the port, or this one already handed it out.
  bool reserve(uint16_t port) {
    if (fd_ < 0 || handed_.contains(port)) return false;
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) return false;
    handed_.insert(port);
    return true;
  }

 private:
  int fd_ = -1;
  std::set<uint16_t> handed_;
};

}  // namespace

uint16_t free_loopback_port() {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);

  static PortLocks locks;
  const auto [busy_low, busy_high] = outgoing_port_range();
  std::vector<uint16_t> candidates;
  for (unsigned port = kLowestPort; port <= kHighestPort; ++port) {
    if (port < busy_low || port > busy_high) candidates.push_back(static_cast<uint16_t>(port));
  }
  if (candidates.empty()) throw std::runtime_error("free_loopback_port: no port outside the outgoing range");

  static std::mt19937 random{std::random_device{}()};
  const std::size_t start = std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(random);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const uint16_t port = candidates[(start + i) % candidates.size()];
    if (locks.reserve(port) && bindable(port)) return port;
  }
  throw std::runtime_error("free_loopback_port: no free loopback port");
}

}  // namespace eovanti::testing
