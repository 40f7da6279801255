#pragma once
// A scripted launchctl for the service tests: a shell script that logs each call's
// arguments (one line per call, joined by '|') and answers each command as the test
// sets it up (exit code, standard output, a hang, death by a signal), placed with a
// scripted `id` (printing 501) in a bin directory put first on PATH. HOME points to a
// fresh directory. Both variables are restored at the end.

#include <optional>
#include <string>
#include <vector>

#include "gui/service/service_tools.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::testing {

// Sets an environment variable for the scope; restores the old value (or its absence).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScriptedLaunchctl {
 public:
  ScriptedLaunchctl();

  const std::string& home() const { return home_; }
  const std::string& bin() const { return bin_; }
  // list_program "launchctl" (through PATH), admin_program the script's absolute path,
  // id_program "id" (the scripted one), a list time limit of 5 s.
  gui::ServiceTools tools() const;

  // How `command` answers from now on.
  void answer(const std::string& command, int exit_code, const std::string& output = "");
  void hang(const std::string& command);           // records its pid, starts a sleeping grandchild, waits
  void die_by_signal(const std::string& command);  // kill -9 of itself
  void id_answer(int exit_code, const std::string& output);

  std::vector<std::string> calls() const;
  std::optional<int> hung_pid() const;
  std::optional<int> grandchild_pid() const;

  // Writes a property list file (any content) at the agent's path.
  void install_plist() const;
  std::string plist_path() const;

 private:
  std::string file(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
  std::string home_;
  std::string bin_;
  ScopedEnv home_env_;
  ScopedEnv path_env_;
};

// The whole content of a file (empty when it cannot be read).
std::string read_text(const std::string& path);

// True when the process no longer runs (gone, or a zombie nobody reaped).
bool process_gone(int pid);

}  // namespace eovanti::testing
