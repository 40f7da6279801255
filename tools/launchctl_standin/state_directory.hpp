#pragma once
// Where the stand-in keeps its jobs: a directory of the user's own (mode 0700, owned by
// the user, not a symbolic link), $HOME/.local/state/e-ovanti-launchctl. Each loaded job
// has a supervisor process that holds a write lock on "<label>.lock" for its whole life
// (the lock goes with the process, whatever ends it), keeps "<label>.status" up to
// date (the program's process id while it runs and its last exit status) and notes in
// "<label>.source" the path of the property list the job was loaded from.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace eovanti::launchctl {

// Labels name files: letters, digits, '.', '-' and '_', not starting with '.'.
bool is_valid_label(std::string_view label);

struct JobStatus {
  std::optional<pid_t> pid;          // the program, while it runs
  std::optional<int> last_exit;      // wait status of the program's last end
};

class StateDirectory {
 public:
  // Opens (creating it when missing) the user's state directory; the text says why it
  // cannot be used.
  static std::expected<StateDirectory, std::string> open_for_user();
  // The same for a given directory path (its parent must exist).
  static std::expected<StateDirectory, std::string> open_at(const std::string& path);

  StateDirectory(StateDirectory&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  StateDirectory& operator=(StateDirectory&&) = delete;
  StateDirectory(const StateDirectory&) = delete;
  ~StateDirectory();

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // The process id of the job's supervisor, when the job is loaded.
  std::optional<pid_t> supervisor_of(std::string_view label) const;
  // Takes the job's lock for this process: the descriptor that holds it, or none when
  // another process holds it (the job is loaded) or the file cannot be opened.
  std::optional<int> take_lock(std::string_view label, std::string& error) const;

  JobStatus read_status(std::string_view label) const;
  void write_status(std::string_view label, const JobStatus& status) const;
  void remove_status(std::string_view label) const;

  void write_source(std::string_view label, const std::string& plist_path) const;
  void remove_source(std::string_view label) const;
  // The label of a loaded job whose property list path, as noted at its load, is
  // `plist_path`.
  std::optional<std::string> job_loaded_from(const std::string& plist_path) const;

 private:
  StateDirectory(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::string path_;
};

}  // namespace eovanti::launchctl
