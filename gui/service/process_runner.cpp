#include "gui/service/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace eovanti::gui {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
  int make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return 0;
  }
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Appends what the descriptor holds without blocking; closes it at end of file or on an
// error.
void drain(Fd& fd, std::string& into) {
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    fd.reset();
    return;
  }
}

// A descriptor that becomes readable when the process ends, where the system has one.
int open_process_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#else
  (void)pid;
#endif
  return -1;
}

// A process that ignores SIGCHLD (a setting that survives exec, so a parent may have
// left it) has its children reaped by the system, and their exit statuses are lost:
// every failed command would look like one whose status is unknown. Children are
// awaited here, so the default comes back.
void restore_child_signal_default() {
  struct sigaction current {};
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  const bool ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
  if (!ignored && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
  struct sigaction restored = current;
  if (ignored) restored.sa_handler = SIG_DFL;
  restored.sa_flags &= ~SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &restored, nullptr);
}

// Reaps the child when it has ended (blocking or not); true once reaped, or once it is
// known that its status cannot be had (`wait_error` then holds why).
bool try_reap(pid_t pid, bool block, int& status, std::optional<int>& wait_error) {
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {  // ECHILD: someone else reaped it; how it ended is unknown
      wait_error = errno;
      return true;
    }
    return false;
  }
}

void record_status(int status, RunOutcome& outcome) {
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.term_signal = WTERMSIG(status);
}

// How long a reading may still last; -1 (no limit) when there is no deadline.
int poll_timeout(const std::optional<Clock::time_point>& deadline, int slice_ms) {
  if (!deadline) return slice_ms;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  if (slice_ms < 0) return static_cast<int>(left);
  return static_cast<int>(std::min<long long>(left, slice_ms));
}

}  // namespace

RunOutcome run_program(const RunRequest& request) {
  RunOutcome outcome;
  const bool collect = request.streams == StandardStreams::Collected;
  const bool limited = request.time_limit.has_value();
  std::optional<Clock::time_point> deadline;
  if (limited) deadline = Clock::now() + *request.time_limit;

  std::vector<std::string> argv_text{request.program};
  argv_text.insert(argv_text.end(), request.arguments.begin(), request.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe out_pipe;
  Pipe err_pipe;
  SpawnSetup setup;
  if (collect) {
    if (const int e = out_pipe.make()) return outcome.start_error = e, outcome;
    if (const int e = err_pipe.make()) return outcome.start_error = e, outcome;
    // The child reads nothing; its two outputs go to the pipes (dup2 clears close-on-exec
    // on the copies only, so no other child started meanwhile inherits the pipes).
    ::posix_spawn_file_actions_addopen(&setup.actions_, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions_, out_pipe.write.get(), 1);
    ::posix_spawn_file_actions_adddup2(&setup.actions_, err_pipe.write.get(), 2);
  }
  // Default dispositions and an empty mask, whatever the calling thread has set.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, s);
  sigset_t empty;
  sigemptyset(&empty);
  ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  ::posix_spawnattr_setsigmask(&setup.attributes_, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (limited) {
    // Its own process group, so that a time-out ends whatever it started as well.
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&setup.attributes_, 0);
  }
  ::posix_spawnattr_setflags(&setup.attributes_, flags);

  restore_child_signal_default();
  pid_t pid = -1;
  const int spawn_error =
      request.search_path
          ? ::posix_spawnp(&pid, request.program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ)
          : ::posix_spawn(&pid, request.program.c_str(), &setup.actions_, &setup.attributes_, argv.data(), environ);
  if (spawn_error != 0) {
    outcome.start_error = spawn_error;
    return outcome;
  }
  out_pipe.write.reset();
  err_pipe.write.reset();
  if (collect) {
    ::fcntl(out_pipe.read.get(), F_SETFL, ::fcntl(out_pipe.read.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(err_pipe.read.get(), F_SETFL, ::fcntl(err_pipe.read.get(), F_GETFL) | O_NONBLOCK);
  }

  Fd process_fd(open_process_fd(pid));
  int status = 0;
  bool reaped = false;
  // After the child's end, what grandchildren may still write is read for a short while
  // only.
  std::optional<Clock::time_point> drain_until;
  constexpr auto kDrainGrace = std::chrono::milliseconds(200);

  for (;;) {
    if (!reaped && try_reap(pid, false, status, outcome.wait_error)) {
      reaped = true;
      drain_until = Clock::now() + kDrainGrace;
    }
    const bool pipes_open = out_pipe.read.open() || err_pipe.read.open();
    if (reaped && !pipes_open) break;
    if (reaped && Clock::now() >= *drain_until) break;
    if (deadline && Clock::now() >= *deadline) break;

    pollfd fds[3];
    nfds_t count = 0;
    if (out_pipe.read.open()) fds[count++] = pollfd{out_pipe.read.get(), POLLIN, 0};
    if (err_pipe.read.open()) fds[count++] = pollfd{err_pipe.read.get(), POLLIN, 0};
    if (!reaped && process_fd.open()) fds[count++] = pollfd{process_fd.get(), POLLIN, 0};
    // Without a process descriptor the child's end is looked for every 20 ms.
    int slice = (!reaped && !process_fd.open()) ? 20 : -1;
    if (reaped) {
      slice = static_cast<int>(
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(*drain_until - Clock::now()).count()));
    }
    const int timeout = poll_timeout(deadline, slice);
    if (count == 0) {
      if (!deadline && slice < 0) {
        // Nothing to watch but the child: wait for it.
        reaped = try_reap(pid, true, status, outcome.wait_error);
        break;
      }
      ::poll(nullptr, 0, timeout);
      continue;
    }
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (out_pipe.read.open()) drain(out_pipe.read, outcome.out);
    if (err_pipe.read.open()) drain(err_pipe.read, outcome.err);
  }

  if (!reaped) {
    if (deadline && Clock::now() >= *deadline) {
      outcome.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    reaped = try_reap(pid, true, status, outcome.wait_error);
  }
  if (outcome.timed_out || outcome.wait_error) return outcome;
  record_status(status, outcome);
  return outcome;
}

}  // namespace eovanti::gui
