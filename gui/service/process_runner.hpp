#pragma once
// Runs an external program from an argument list (never through a shell) and waits for
// its end. Standard output and error are either collected or inherited from this
// process. With a time limit, both pipes are read through poll() until the limit: a
// child that fills a pipe, or leaves grandchildren holding it open, cannot block the
// caller past it; at the limit the child's whole process group is killed (SIGKILL) and
// the child reaped. A SIGCHLD that this process ignores is set back to its default
// first, or the system would reap the child and its status would be lost.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace eovanti::gui {

enum class StandardStreams {
  Inherited,  // the child writes where this process writes
  Collected,  // the child's output and error are read into the outcome
};

struct RunRequest {
  std::string program;
  std::vector<std::string> arguments;  // argv[1...]; argv[0] is the program
  bool search_path = false;            // a bare program name is looked up in PATH
  StandardStreams streams = StandardStreams::Inherited;
  std::optional<std::chrono::milliseconds> time_limit;  // none: wait for the end
};

struct RunOutcome {
  // Set when the program could not be started: the errno of the failure.
  std::optional<int> start_error;
  bool timed_out = false;
  // The exit code when the child ended normally; none when a signal ended it (or it
  // never ran).
  std::optional<int> exit_code;
  // The signal that ended the child, when one did.
  std::optional<int> term_signal;
  // Set when the child's end could not be collected (it was reaped elsewhere): the errno
  // of the wait. Neither an exit code nor a signal is then known.
  std::optional<int> wait_error;
  std::string out;  // collected standard output
  std::string err;  // collected standard error

  bool started() const { return !start_error.has_value(); }
  bool succeeded() const { return exit_code == 0 && !timed_out; }
};

RunOutcome run_program(const RunRequest& request);

}  // namespace eovanti::gui
