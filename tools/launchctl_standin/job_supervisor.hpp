#pragma once
// Loading and unloading one job. A loaded job has a supervisor: a process detached in
// its own session (standard streams on /dev/null, working directory "/") that holds the
// job's lock, runs the program in a session of its own with the job's working directory
// and log files and a minimal environment, starts it again after it exits when the job
// asks to be kept alive (never twice within the throttle interval), and on SIGTERM stops
// the program (SIGTERM to its process group, SIGKILL after the exit time-out), then ends.
// The program gets SIGTERM if its supervisor dies. The supervisor sets SIGCHLD back to
// its default first, so that it sees each end of its program whatever its caller left.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tools/launchctl_standin/agent_plist.hpp"
#include "tools/launchctl_standin/state_directory.hpp"

namespace eovanti::launchctl {

enum class LoadError {
  AlreadyLoaded,
  Failed,  // the program could not be started, or the supervisor could not run
};

struct LoadFailure {
  LoadError kind;
  std::string text;
};

// Starts the job's supervisor and returns once it has reported: the program has started
// (when the job starts at load), or it has failed and nothing is left running. A
// supervisor that has not reported within `limit` is killed (its program follows it)
// and the load fails. The supervisor notes `plist_path` as the job's source, and logs
// a failed start again (failure_log.hpp).
std::expected<void, LoadFailure> load_job(const AgentJob& job, const std::string& plist_path,
                                         const StateDirectory& state, std::chrono::milliseconds limit);

// For tests: a function that the supervisor runs just before it first starts the
// program (where a working directory on a mount that does not answer would hold it).
void set_supervisor_start_hook(void (*hook)());

// The status of a loaded job (none when it is not loaded). Its pid is given only while
// that process runs as the supervisor's child: never the pid of a program that has
// ended, even before the supervisor has noted it, nor of another process that took it.
std::optional<JobStatus> loaded_job_status(const StateDirectory& state, std::string_view label);

enum class UnloadResult { Done, NotLoaded, TimedOut };

// Asks the job's supervisor to stop and waits (at most `limit`) until it has ended, and
// the program with it.
UnloadResult unload_job(const StateDirectory& state, std::string_view label, std::chrono::milliseconds limit);

}  // namespace eovanti::launchctl
