// Desktop mode started from a terminal: e-ovanti hands over to a detached copy of itself
// and returns at once with status 0, leaving only its start line on the terminal.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

TEST(DesktopRelaunch, FromATerminalReturnsAtOnceWithStatusZero) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string program = e_ovanti_path();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, STDOUT_FILENO);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(master);
    // No display: the detached copy fails on its own, out of sight.
    char* const argv[] = {program.data(), nullptr};
    char* const envp[] = {const_cast<char*>("NO_COLOR=1"), const_cast<char*>("HOME=/nonexistent"), nullptr};
    ::execve(program.c_str(), argv, envp);
    ::_exit(127);
  }
  ::close(slave);

  std::string out;
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!ended && ::waitpid(pid, &status, WNOHANG) == pid) ended = true;
    if (ended && ::poll(&p, 1, 0) <= 0) break;
  }
  ::close(master);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "desktop mode from a terminal must return at once; output:\n" << out;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("INFO e_ovanti: Starting desktop mode (GUI only)"), std::string::npos) << out;
  EXPECT_EQ(out.find("GUI failed"), std::string::npos) << "the window is the detached copy's: " << out;
}

}  // namespace
}  // namespace eovanti::testing
