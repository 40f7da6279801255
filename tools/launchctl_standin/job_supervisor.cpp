#include "tools/launchctl_standin/job_supervisor.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "driver/common/os_error.hpp"
#include "driver/common/time_format.hpp"
#include "tools/launchctl_standin/failure_log.hpp"
#include "tools/launchctl_standin/log_file.hpp"

namespace eovanti::launchctl {

namespace {

using Clock = std::chrono::steady_clock;

void (*before_first_start)() = nullptr;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes every descriptor from 3 up except the kept ones.
void close_other_descriptors(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (int fd : kept) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0);
}

void redirect_standard_streams_to_null() {
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
  if (null_fd > 2) ::close(null_fd);
}

// The environment a per-user agent gets: who the user is and a plain search path.
std::vector<std::string> agent_environment() {
  std::vector<std::string> environment{"PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"};
  for (const char* name : {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG"}) {
    if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
  }
  return environment;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::expected<int, std::string> open_output(const std::string& path) {
  if (path.empty()) {
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected("/dev/null: " + last_os_error_text());
    return fd;
  }
  return open_log_file(path);
}

// Starts the program in a session of its own; its pid, or why it could not start.
std::expected<pid_t, std::string> start_program(const AgentJob& job) {
  auto out_fd = open_output(job.standard_out_path);
  if (!out_fd) return std::unexpected(out_fd.error());
  auto err_fd = open_output(job.standard_error_path);
  if (!err_fd) {
    ::close(*out_fd);
    return std::unexpected(err_fd.error());
  }
  const int in_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  std::vector<std::string> argv_text = job.program_arguments;
  std::vector<std::string> env_text = agent_environment();
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  const std::string directory = job.working_directory.empty() ? "/" : job.working_directory;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    const std::string error = last_os_error_text();
    for (int fd : {*out_fd, *err_fd, in_fd}) ::close(fd);
    return std::unexpected(error);
  }
  const pid_t supervisor = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls from here to exec (the supervisor is single-threaded, but the
    // habit costs nothing).
    ::setsid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != supervisor) ::_exit(78);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const char* step = "chdir";
    int failed = 0;
    if (::chdir(directory.c_str()) != 0) {
      failed = errno;
    } else if (::dup2(in_fd, 0) < 0 || ::dup2(*out_fd, 1) < 0 || ::dup2(*err_fd, 2) < 0) {
      step = "dup2";
      failed = errno;
    } else {
      step = "exec";
      ::execvpe(argv[0], argv.data(), envp.data());
      failed = errno;
    }
    char message[64];
    const int n = std::snprintf(message, sizeof message, "%s %d", step, failed);
    if (n > 0) write_all(report[1], std::string_view(message, static_cast<std::size_t>(n)));
    ::_exit(78);
  }
  const int fork_error = pid < 0 ? errno : 0;
  ::close(report[1]);
  for (int fd : {*out_fd, *err_fd, in_fd}) ::close(fd);
  if (pid < 0) {
    ::close(report[0]);
    return std::unexpected("fork: " + os_error_text(fork_error));
  }
  std::string message;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n > 0) message.append(buffer, static_cast<std::size_t>(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  ::close(report[0]);
  if (message.empty()) return pid;
  ::waitpid(pid, nullptr, 0);
  char step[16] = {};
  int error = 0;
  std::sscanf(message.c_str(), "%15s %d", step, &error);
  const std::string what = std::string(step) == "chdir" ? directory : job.program_arguments[0];
  return std::unexpected(what + ": " + os_error_text(error));
}

int wait_status_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

// Stops the program: SIGTERM to its process group, SIGKILL after the time-out; reaped.
void stop_program(pid_t child, std::chrono::seconds exit_timeout, const sigset_t& signals) {
  ::kill(-child, SIGTERM);
  ::kill(child, SIGTERM);
  const auto deadline = Clock::now() + exit_timeout;
  for (;;) {
    if (::waitpid(child, nullptr, WNOHANG) == child) return;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ::sigtimedwait(&signals, nullptr, &wait);
  }
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The default SIGCHLD, whatever the caller of the stand-in left: an ignored SIGCHLD (or
// SA_NOCLDWAIT), which survives exec, would have the system reap the program unseen,
// so that it would never be started again and its ended pid would stay listed.
void restore_child_signal_default() {
  struct sigaction child_default {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  ::sigaction(SIGCHLD, &child_default, nullptr);
}

// True when the process runs (not ended, even unreaped) as a child of `parent`.
bool runs_as_child_of(pid_t pid, pid_t parent) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) state ppid ...": the name may hold anything, so read from its last ')'.
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const auto name_end = text.rfind(')');
  if (name_end == std::string_view::npos) return false;
  char state = 0;
  long ppid = 0;
  if (std::sscanf(std::string(text.substr(name_end + 1)).c_str(), " %c %ld", &state, &ppid) != 2) return false;
  return state != 'Z' && state != 'X' && ppid == parent;
}

[[noreturn]] void supervise(const AgentJob& job, const std::string& plist_path, const StateDirectory& state,
                            int report_fd) {
  const auto report = [&](std::string_view text) {
    write_all(report_fd, text);
    ::close(report_fd);
    report_fd = -1;
  };
  restore_child_signal_default();
  std::string lock_error;
  const auto lock = state.take_lock(job.label, lock_error);
  if (!lock) {
    report(lock_error == "already loaded" ? "loaded" : "error " + lock_error);
    ::_exit(1);
  }
  state.write_source(job.label, plist_path);
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&signals, s);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);

  JobStatus status;
  std::optional<pid_t> child;
  auto last_start = Clock::now();
  if (before_first_start) before_first_start();
  if (job.run_at_load || job.keep_alive) {
    auto started = start_program(job);
    if (!started) {
      state.remove_status(job.label);
      state.remove_source(job.label);
      report("error " + started.error());
      ::_exit(1);
    }
    child = *started;
  }
  status.pid = child;
  state.write_status(job.label, status);
  report("ok");

  // When the program is to be started again, if it is.
  bool restart_pending = false;
  Clock::time_point restart_at{};
  for (;;) {
    int signal = -1;
    if (restart_pending) {
      const auto left = std::max(Clock::duration::zero(), restart_at - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      signal = ::sigtimedwait(&signals, nullptr, &wait);
    } else {
      signal = ::sigwaitinfo(&signals, nullptr);
    }
    if (signal < 0) {
      if (errno != EAGAIN || !restart_pending || Clock::now() < restart_at) continue;
      restart_pending = false;
      last_start = Clock::now();
      if (auto started = start_program(job)) {
        child = *started;
        status.pid = child;
        state.write_status(job.label, status);
      } else {
        restart_pending = true;
        const auto retry = std::max<Clock::duration>(job.throttle_interval, std::chrono::seconds(1));
        restart_at = last_start + retry;
        log_failure(state, "start of " + job.label + " again",
                    started.error() + "; next try in " +
                        limit_text(std::chrono::duration_cast<std::chrono::milliseconds>(retry)));
      }
      continue;
    }
    if (signal == SIGCHLD) {
      int wait_status = 0;
      pid_t ended;
      while ((ended = ::waitpid(-1, &wait_status, WNOHANG)) > 0) {
        if (child && ended == *child) {
          child.reset();
          status.pid.reset();
          status.last_exit = wait_status_code(wait_status);
          state.write_status(job.label, status);
          if (job.keep_alive) {
            restart_pending = true;
            restart_at = std::max(Clock::now(), last_start + job.throttle_interval);
          }
        }
      }
      continue;
    }
    // SIGTERM, SIGINT or SIGHUP: the job is unloaded.
    if (child) stop_program(*child, job.exit_timeout, signals);
    state.remove_status(job.label);
    state.remove_source(job.label);
    ::_exit(0);
  }
}

}  // namespace

void set_supervisor_start_hook(void (*hook)()) { before_first_start = hook; }

std::expected<void, LoadFailure> load_job(const AgentJob& job, const std::string& plist_path,
                                         const StateDirectory& state, std::chrono::milliseconds limit) {
  if (state.supervisor_of(job.label)) return std::unexpected(LoadFailure{LoadError::AlreadyLoaded, "already loaded"});
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(LoadFailure{LoadError::Failed, last_os_error_text()});
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    // A new session, then a second fork so that the supervisor is no session leader and
    // belongs to no caller's process tree.
    ::setsid();
    const pid_t supervisor = ::fork();
    if (supervisor != 0) ::_exit(supervisor < 0 ? 1 : 0);
    ::close(report[0]);
    redirect_standard_streams_to_null();
    close_other_descriptors({report[1], state.fd()});
    if (::chdir("/") != 0) ::_exit(1);
    supervise(job, plist_path, state, report[1]);
  }
  ::close(report[1]);
  if (intermediate < 0) {
    ::close(report[0]);
    return std::unexpected(LoadFailure{LoadError::Failed, "fork: " + last_os_error_text()});
  }
  while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The supervisor reports once, then closes its end. It may stall before that (the
  // program's working directory on a mount that does not answer): the wait is bounded,
  // and a supervisor that has not reported by then is ended with what it started.
  std::string message;
  bool closed = false;
  const auto deadline = Clock::now() + limit;
  char buffer[512];
  while (!closed) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{report[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = ::read(report[0], buffer, sizeof buffer);
    if (n > 0) message.append(buffer, static_cast<std::size_t>(n));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN)) closed = true;
  }
  ::close(report[0]);
  if (!closed) {
    // The supervisor leads no group of its own: it is in the group its parent made,
    // which nothing else joins, and whose id cannot be taken by another process while
    // any member lives. Its program, in a session of its own, follows it (it gets
    // SIGTERM when its supervisor dies).
    ::kill(-intermediate, SIGKILL);
    return std::unexpected(LoadFailure{LoadError::Failed, "the job's supervisor did not report within " +
                                                              limit_text(limit) +
                                                              " that its program started; it was stopped"});
  }
  if (message == "ok") return {};
  if (message == "loaded") return std::unexpected(LoadFailure{LoadError::AlreadyLoaded, "already loaded"});
  if (message.starts_with("error ")) return std::unexpected(LoadFailure{LoadError::Failed, message.substr(6)});
  return std::unexpected(LoadFailure{LoadError::Failed, "the job's supervisor ended without a report"});
}

std::optional<JobStatus> loaded_job_status(const StateDirectory& state, std::string_view label) {
  const auto supervisor = state.supervisor_of(label);
  if (!supervisor) return std::nullopt;
  JobStatus status = state.read_status(label);
  if (status.pid && !runs_as_child_of(*status.pid, *supervisor)) status.pid.reset();
  return status;
}

UnloadResult unload_job(const StateDirectory& state, std::string_view label, std::chrono::milliseconds limit) {
  const auto supervisor = state.supervisor_of(label);
  if (!supervisor) return UnloadResult::NotLoaded;
  ::kill(*supervisor, SIGTERM);
  const auto deadline = Clock::now() + limit;
  while (state.supervisor_of(label)) {
    if (Clock::now() >= deadline) return UnloadResult::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return UnloadResult::Done;
}

}  // namespace eovanti::launchctl
