#pragma once
// The e-ovanti executable run as a child process: a chosen environment (nothing is
// inherited), a working directory, its standard output and error read through pipes.
// The child is killed when the handle goes away, and also if the test process dies.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace eovanti::testing {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ChildProcess {
 public:
  // Starts `program` with `arguments` (argv[0] excluded). Throws std::runtime_error when
  // the process cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment, const std::string& working_dir);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Everything read so far.
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

  // Reads what the child wrote until `done` holds or the time limit passes; true when
  // `done` held.
  bool wait_until(const std::function<bool()>& done, milliseconds limit);
  // Waits for a text to appear on standard output.
  bool wait_for_output(const std::string& text, milliseconds limit);
  // Waits for the child to end and reads its pipes to the end. The exit status, or
  // nullopt when it did not end in time or was ended by a signal.
  std::optional<int> wait_exit(milliseconds limit);
  bool running();

  // SIGKILL and reap (bounded); nothing when the child already ended.
  void kill();

 private:
  void pump(milliseconds slice);
  void reap(bool block);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> wait_status_;
};

}  // namespace eovanti::testing
