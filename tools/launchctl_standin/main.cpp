// e-ovanti-launchctl: the part of launchctl that the desktop application uses to run the
// driver as a per-user background agent, for systems without launchd. Same commands,
// same observable answers (exit status 0 on success; "PID" in the answer of "list"
// while the program runs):
//
//   list <label>                      exit 0 when loaded ("PID" = n; while running),
//                                     113 when not loaded
//   bootstrap gui/<uid> <plist>       load the job and start it; 37 when already loaded
//   load <plist>                      the same in the caller's own domain
//   kill <signal> gui/<uid>/<label>   signal the running program
//   bootout gui/<uid> <plist>         stop the program (SIGTERM, then SIGKILL after the
//   bootout gui/<uid>/<label>         exit time-out) and unload the job; 3 when not loaded
//   unload <plist>                    the same
//
// A property list that another user could have written is refused, as launchd refuses
// it (plist_file.hpp). Stopping runs nothing, so it needs no such trust: bootout and
// unload by path find the job loaded from that path without reading the file again.
//
// Each refusal and failure is also written, with its reason, to the log in the state
// directory (failure_log.hpp); answers that only tell a state (not loaded, no process)
// are not.
//
// It does not start jobs again at login or after a reboot.

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "driver/common/os_error.hpp"
#include "driver/common/time_format.hpp"
#include "tools/launchctl_standin/agent_plist.hpp"
#include "tools/launchctl_standin/failure_log.hpp"
#include "tools/launchctl_standin/job_supervisor.hpp"
#include "tools/launchctl_standin/plist_file.hpp"
#include "tools/launchctl_standin/state_directory.hpp"

namespace {

using namespace eovanti;
using namespace eovanti::launchctl;

constexpr int kUsage = 64;
constexpr int kNoSuchProcess = 3;
constexpr int kIoError = 5;
constexpr int kNotPermitted = 1;
constexpr int kAlreadyInProgress = 37;
constexpr int kNotFound = 113;
constexpr auto kUnloadLimit = std::chrono::seconds(120);
// How long a load waits for the job's supervisor to report that the program started.
constexpr auto kLoadLimit = std::chrono::seconds(30);

// The command line being answered, as the failure log names it.
std::string invocation;

int usage() {
  std::cerr << "usage: e-ovanti-launchctl list <label>\n"
               "       e-ovanti-launchctl bootstrap gui/<uid> <plist>\n"
               "       e-ovanti-launchctl load <plist>\n"
               "       e-ovanti-launchctl kill <signal> gui/<uid>/<label>\n"
               "       e-ovanti-launchctl bootout gui/<uid> <plist> | gui/<uid>/<label>\n"
               "       e-ovanti-launchctl unload <plist>\n";
  return kUsage;
}

std::optional<StateDirectory> open_state() {
  auto state = StateDirectory::open_for_user();
  if (!state) {
    std::cerr << "e-ovanti-launchctl: state directory unusable: " << state.error() << "\n";
    return std::nullopt;
  }
  return std::move(*state);
}

// Writes the reason of a refusal or failure of this command to the failure log.
void log_reason(std::string_view reason) {
  if (auto state = StateDirectory::open_for_user()) log_failure(*state, invocation, reason);
}

// "gui/<uid>" (or "user/<uid>") of this user: true; anything else: false.
bool is_own_domain(const std::string& domain) {
  const std::string uid = std::to_string(::getuid());
  return domain == "gui/" + uid || domain == "user/" + uid;
}

int foreign_domain(const char* failure, const std::string& domain) {
  std::cerr << failure << ": " << kNotPermitted << ": Operation not permitted\n";
  log_reason("refused: " + domain + " is not the domain of user " + std::to_string(::getuid()));
  return kNotPermitted;
}

// How a property list path is noted with its job: absolute, without "." or "..".
std::string source_path(const std::string& plist) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(plist, ec);
  return (ec ? std::filesystem::path(plist) : absolute).lexically_normal().string();
}

// The job of a property list that nobody but the caller could have written.
std::expected<AgentJob, std::string> read_plist(const std::string& path) {
  const auto text = read_trusted_plist_file(path);
  if (!text) return std::unexpected(text.error());
  auto job = parse_agent_plist(*text);
  if (!job) return std::unexpected(path + ": " + job.error());
  if (!is_valid_label(job->label)) return std::unexpected(path + ": label not usable: " + job->label);
  return job;
}

int plist_refused(const char* failure, const std::string& reason) {
  std::cerr << failure << ": " << kIoError << ": Input/output error\n" << reason << "\n";
  log_reason(reason);
  return kIoError;
}

// The status of a loaded job; otherwise the exit status to end with (the reason told).
std::expected<JobStatus, int> loaded_job(const std::string& label) {
  if (!is_valid_label(label)) {
    std::cerr << "Could not find service \"" << label << "\" in domain for port\n";
    return std::unexpected(kNotFound);
  }
  auto state = open_state();
  if (!state) return std::unexpected(kIoError);
  auto status = loaded_job_status(*state, label);
  if (!status) {
    std::cerr << "Could not find service \"" << label << "\" in domain for port\n";
    return std::unexpected(kNotFound);
  }
  return *status;
}

int list(const std::string& label) {
  const auto job = loaded_job(label);
  if (!job) return job.error();
  const JobStatus& status = *job;
  std::cout << "{\n";
  std::cout << "\t\"Label\" = \"" << label << "\";\n";
  if (status.last_exit) std::cout << "\t\"LastExitStatus\" = " << *status.last_exit << ";\n";
  if (status.pid) std::cout << "\t\"PID\" = " << *status.pid << ";\n";
  std::cout << "};\n";
  return 0;
}

int load(const std::string& plist, const char* failure) {
  auto job = read_plist(plist);
  if (!job) return plist_refused(failure, job.error());
  auto state = open_state();
  if (!state) return kIoError;
  auto loaded = load_job(*job, source_path(plist), *state, kLoadLimit);
  if (loaded) return 0;
  if (loaded.error().kind == LoadError::AlreadyLoaded) {
    std::cerr << failure << ": " << kAlreadyInProgress << ": Operation already in progress\n";
    log_failure(*state, invocation, "refused: " + job->label + " is already loaded");
    return kAlreadyInProgress;
  }
  std::cerr << failure << ": " << kIoError << ": Input/output error\n" << loaded.error().text << "\n";
  log_failure(*state, invocation, loaded.error().text);
  return kIoError;
}

int unload(const StateDirectory& state, const std::string& label, const char* failure) {
  switch (unload_job(state, label, kUnloadLimit)) {
    case UnloadResult::Done:
      return 0;
    case UnloadResult::NotLoaded:
      std::cerr << failure << ": " << kNoSuchProcess << ": No such process\n";
      return kNoSuchProcess;
    case UnloadResult::TimedOut:
      std::cerr << failure << ": the job did not end in time\n";
      log_failure(state, invocation,
                  label + " did not end within " +
                      limit_text(std::chrono::duration_cast<std::chrono::milliseconds>(kUnloadLimit)));
      return kIoError;
  }
  return kIoError;
}

int unload_label(const std::string& label, const char* failure) {
  auto state = open_state();
  if (!state) return kIoError;
  return unload(*state, label, failure);
}

// The job loaded from the property list at this path, found from what was noted at
// its load; a job loaded without such a note: the one the file names, read as a load
// reads it.
int unload_plist(const std::string& plist, const char* failure) {
  auto state = open_state();
  if (!state) return kIoError;
  if (auto label = state->job_loaded_from(source_path(plist))) return unload(*state, *label, failure);
  auto job = read_plist(plist);
  if (!job) return plist_refused(failure, job.error());
  return unload(*state, job->label, failure);
}

std::optional<int> signal_number(std::string name) {
  if (!name.empty() && name.size() <= 3 && name.find_first_not_of("0123456789") == std::string::npos) {
    const int n = std::stoi(name);
    if (n > 0 && n < NSIG) return n;
    return std::nullopt;
  }
  if (name.starts_with("SIG")) name = name.substr(3);
  for (int n = 1; n < NSIG; ++n) {
    const char* abbreviation = ::sigabbrev_np(n);
    if (abbreviation && name == abbreviation) return n;
  }
  return std::nullopt;
}

int kill_job(const std::string& signal_name, const std::string& target) {
  const auto signal = signal_number(signal_name);
  if (!signal) return usage();
  const auto slash = target.rfind('/');
  if (slash == std::string::npos || !is_own_domain(target.substr(0, slash))) {
    std::cerr << "Could not find service \"" << target << "\"\n";
    log_reason("refused: " + target + " is not a service of the domain of user " + std::to_string(::getuid()));
    return kNotFound;
  }
  const auto job = loaded_job(target.substr(slash + 1));
  if (!job) return job.error();
  const JobStatus& status = *job;
  if (!status.pid) {
    std::cerr << "Could not kill service: " << kNoSuchProcess << ": No such process\n";
    return kNoSuchProcess;
  }
  if (::kill(*status.pid, *signal) != 0) {
    log_reason("signal to process " + std::to_string(*status.pid) + ": " + last_os_error_text());
    std::cerr << "Could not kill service: " << kNoSuchProcess << ": No such process\n";
    return kNoSuchProcess;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  for (const std::string& a : args) invocation += (invocation.empty() ? "" : " ") + a;
  const std::string& command = args[0];
  if (command == "list" && args.size() == 2) return list(args[1]);
  if (command == "bootstrap" && args.size() == 3) {
    if (!is_own_domain(args[1])) return foreign_domain("Bootstrap failed", args[1]);
    return load(args[2], "Bootstrap failed");
  }
  if (command == "load" && args.size() == 2) return load(args[1], "Load failed");
  if (command == "kill" && args.size() == 3) return kill_job(args[1], args[2]);
  if (command == "bootout" && (args.size() == 2 || args.size() == 3)) {
    if (args.size() == 3) {
      if (!is_own_domain(args[1])) return foreign_domain("Boot-out failed", args[1]);
      return unload_plist(args[2], "Boot-out failed");
    }
    const auto slash = args[1].rfind('/');
    if (slash == std::string::npos || !is_own_domain(args[1].substr(0, slash))) return usage();
    const std::string label = args[1].substr(slash + 1);
    if (!is_valid_label(label)) return usage();
    return unload_label(label, "Boot-out failed");
  }
  if (command == "unload" && args.size() == 2) return unload_plist(args[1], "Unload failed");
  return usage();
}
