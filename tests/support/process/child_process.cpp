/*
 * Runs a program as a child with exactly the given environment and working directory, and collects
 * its standard output and error through pipes. The constructor forks and execs. pump polls the two
 * non-blocking read ends and drains them into out_ and err_, and reap records the wait status
 * once. The waiting methods loop over pump and running in 20 ms slices against a deadline. The
 * destructor kills and reaps the child before closing the pipes.
 */
#include "tests/support/process/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace eovanti::testing {

namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Appends what a non-blocking descriptor holds; closes it at end of file.
void drain(int& fd, std::string& into) {
  if (fd < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // Zero is end of file, so the descriptor is closed and later polls skip it; EAGAIN only means
    // nothing more is buffered now and keeps it open.
    if (n == 0) close_fd(fd);
    else if (errno == EINTR) continue;
    else if (errno != EAGAIN && errno != EWOULDBLOCK) close_fd(fd);
    return;
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment, const std::string& working_dir) {
  // Everything the child needs is prepared before fork: after it, only system calls.
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : environment) env_text.push_back(k + "=" + v);
  // A sanitizer build checks the child too: its sanitizer settings come from this process.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (value && !environment.contains(name)) env_text.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 copies onto descriptors 1
  // and 2 lack the flag, so the child keeps only those.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe");
  }
  // Taken before fork so the child can see that this process died before the death signal was
  // armed, a case PR_SET_PDEATHSIG does not cover.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    throw std::runtime_error("fork");
  }
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);
    // Exit code 126 marks a failure to set up the child, and 127 an execve that returned.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(126);
    }
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Closing the write ends lets the read ends reach end of file once the child and anything it
  // started have closed theirs.
  pid_ = pid;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  ::fcntl(out_fd_, F_SETFL, ::fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  ::fcntl(err_fd_, F_SETFL, ::fcntl(err_fd_, F_GETFL) | O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  kill();
  close_fd(out_fd_);
  close_fd(err_fd_);
}

void ChildProcess::pump(milliseconds slice) {
  pollfd fds[2];
  nfds_t count = 0;
  for (int fd : {out_fd_, err_fd_}) {
    if (fd >= 0) fds[count++] = pollfd{fd, POLLIN, 0};
  }
  if (count == 0) {
    std::this_thread::sleep_for(slice);
    return;
  }
  ::poll(fds, count, static_cast<int>(slice.count()));
  drain(out_fd_, out_);
  drain(err_fd_, err_);
}

void ChildProcess::reap(bool block) {
  if (pid_ < 0 || wait_status_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_ || (r < 0 && errno == ECHILD)) wait_status_ = status;
}

bool ChildProcess::running() {
  reap(false);
  return pid_ >= 0 && !wait_status_;
}

bool ChildProcess::wait_until(const std::function<bool()>& done, milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // With both pipes at end of file and the child reaped, nothing more can arrive, so done gets
    // one last check instead of waiting out the limit.
    if (out_fd_ < 0 && err_fd_ < 0 && !running()) return done();
    pump(milliseconds(20));
  }
}

bool ChildProcess::wait_for_output(const std::string& text, milliseconds limit) {
  return wait_until([&] { return out_.find(text) != std::string::npos; }, limit);
}

std::optional<int> ChildProcess::wait_exit(milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    pump(milliseconds(20));
  }
  // The pipes may outlive the child only through a grandchild; read what is there.
  const auto drain_deadline = Clock::now() + milliseconds(500);
  while ((out_fd_ >= 0 || err_fd_ >= 0) && Clock::now() < drain_deadline) pump(milliseconds(20));
  // A child ended by a signal has no exit code and yields nullopt.
  if (!WIFEXITED(*wait_status_)) return std::nullopt;
  return WEXITSTATUS(*wait_status_);
}

void ChildProcess::kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

}  // namespace eovanti::testing
