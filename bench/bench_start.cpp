// bench-start: times a process from its start to a given line of its standard output
// (the driver's readiness line), for bench/run. It starts the program after "--" with
// its own environment and working directory, reads its output with large reads and
// notes the moment the text arrives, then ends the program (SIGTERM, then SIGKILL after
// 5 s) and prints the time in milliseconds. The program's output goes to --log.
// Exit status 1 when the text never came (the program ended, or 20 s passed).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

bool wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    ::usleep(2000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times a program's start up to a line of its output"};
  std::string text;
  std::string log_file;
  std::vector<std::string> command;
  app.add_option("--text", text, "text whose arrival ends the timing")->required();
  app.add_option("--log", log_file, "file receiving the program's output");
  app.add_option("command", command, "program and arguments")->required();
  app.positionals_at_end();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (auto& a : command) args.push_back(a.data());
  args.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    std::cerr << "bench-start: cannot start " << command[0] << "\n";
    return 1;
  }

  std::string seen;
  std::optional<Clock::time_point> ready;
  const auto deadline = start + std::chrono::seconds(20);
  char buffer[65536];
  while (!ready && Clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    const auto now = Clock::now();
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find(text) != std::string::npos) ready = now;
  }
  ::kill(pid, SIGTERM);
  if (!wait_exit(pid, std::chrono::seconds(5))) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, std::chrono::seconds(5));
  }
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  if (!log_file.empty()) std::ofstream(log_file, std::ios::trunc) << seen;
  if (!ready) {
    std::cerr << "bench-start: \"" << text << "\" never came\n";
    return 1;
  }
  std::cout << fmt::format("{:.2f}", std::chrono::duration<double, std::milli>(*ready - start).count()) << "\n";
  return 0;
}
