/*
 * Builds a stand-alone launchctl and id as shell scripts in a temporary bin directory, with HOME
 * and PATH pointed into the same temporary tree for the object's life. Tests steer the launchctl
 * script through marker files in an answers directory (command.code, .out, .hang, .die), which the
 * script reads on every call. They read back what happened through calls.log and the pid files the
 * script writes. Answer files persist, so a setting holds for every later call of that command
 * until it is overwritten.
 */
#include "gui/tests/service/scripted_launchctl.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace eovanti::testing {

namespace fs = std::filesystem;

namespace {

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<int> read_pid(const std::string& path) {
  const auto text = read_file(path);
  if (!text || text->empty()) return std::nullopt;
  return std::stoi(*text);
}

std::string current_path_variable() {
  const char* path = std::getenv("PATH");
  return path ? path : "/usr/bin:/bin";
}

}  // namespace

// Captures the old value before overwriting it, so the destructor can tell a variable that was
// unset (old_ empty) from one that was set.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

// These initializers use dir_ and depend on dir_ being declared before the other members. HOME and
// PATH change as soon as the two ScopedEnv members are built, before the directories below exist.
ScriptedLaunchctl::ScriptedLaunchctl()
    : home_(dir_ / "home"),
      bin_(dir_ / "bin"),
      home_env_("HOME", dir_ / "home"),
      path_env_("PATH", (dir_ / "bin") + ":" + current_path_variable()) {
  fs::create_directories(home_);
  fs::create_directories(bin_);
  fs::create_directories(dir_ / "answers");
  const std::string answers = dir_ / "answers";
  // Each call appends its command and arguments joined by '|'; for example, launchctl bootout
  // gui/501/x logs bootout|gui/501/x. A hang marker makes the script record its pid, start a
  // sleeping grandchild and wait. Only after that does it apply the die, output and code answers,
  // exiting 0 when no code file exists.
  write_file(bin_ + "/launchctl",
             "#!/bin/sh\n"
             "answers='" + answers + "'\n"
             "line=\"$1\"; command=\"$1\"; shift\n"
             "for a in \"$@\"; do line=\"$line|$a\"; done\n"
             "printf '%s\\n' \"$line\" >> \"$answers/calls.log\"\n"
             "if [ -f \"$answers/$command.hang\" ]; then\n"
             "  echo $$ > \"$answers/hung.pid\"\n"
             "  sleep 60 &\n"
             "  echo $! > \"$answers/grandchild.pid\"\n"
             "  wait\n"
             "fi\n"
             "if [ -f \"$answers/$command.die\" ]; then kill -9 $$; fi\n"
             "if [ -f \"$answers/$command.out\" ]; then cat \"$answers/$command.out\"; fi\n"
             "code=0\n"
             "if [ -f \"$answers/$command.code\" ]; then code=$(cat \"$answers/$command.code\"); fi\n"
             "exit $code\n");
  // Prints id.out when that file exists and 501 otherwise, which is where the gui/501 targets seen
  // in the action tests come from.
  write_file(bin_ + "/id",
             "#!/bin/sh\n"
             "answers='" + answers + "'\n"
             "if [ -f \"$answers/id.out\" ]; then cat \"$answers/id.out\"; else echo 501; fi\n"
             "code=0\n"
             "if [ -f \"$answers/id.code\" ]; then code=$(cat \"$answers/id.code\"); fi\n"
             "exit $code\n");
  // owner_all replaces the permission bits with read, write and execute for the owner, so both
  // scripts can be run directly.
  fs::permissions(bin_ + "/launchctl", fs::perms::owner_all);
  fs::permissions(bin_ + "/id", fs::perms::owner_all);
  // Not loaded until a test says otherwise, as launchctl answers.
  answer("list", 113);
}

gui::ServiceTools ScriptedLaunchctl::tools() const {
  gui::ServiceTools tools;
  tools.list_program = "launchctl";
  tools.admin_program = bin_ + "/launchctl";
  tools.id_program = "id";
  tools.list_time_limit = std::chrono::seconds(5);
  return tools;
}

void ScriptedLaunchctl::answer(const std::string& command, int exit_code, const std::string& output) {
  write_file(file("answers/" + command + ".code"), std::to_string(exit_code));
  // An empty output deletes the .out file, so output set by an earlier answer does not linger.
  if (output.empty()) fs::remove(file("answers/" + command + ".out"));
  else write_file(file("answers/" + command + ".out"), output);
}

void ScriptedLaunchctl::hang(const std::string& command) { write_file(file("answers/" + command + ".hang"), ""); }

void ScriptedLaunchctl::die_by_signal(const std::string& command) { write_file(file("answers/" + command + ".die"), ""); }

// Unlike answer, this writes id.out even when output is empty, so the script then prints nothing
// instead of 501.
void ScriptedLaunchctl::id_answer(int exit_code, const std::string& output) {
  write_file(file("answers/id.code"), std::to_string(exit_code));
  write_file(file("answers/id.out"), output);
}

std::vector<std::string> ScriptedLaunchctl::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file("answers/calls.log")).value_or(""));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::optional<int> ScriptedLaunchctl::hung_pid() const { return read_pid(file("answers/hung.pid")); }
std::optional<int> ScriptedLaunchctl::grandchild_pid() const { return read_pid(file("answers/grandchild.pid")); }

std::string ScriptedLaunchctl::plist_path() const { return home_ + "/Library/LaunchAgents/com.korvane.mcf-driver.plist"; }

void ScriptedLaunchctl::install_plist() const {
  fs::create_directories(home_ + "/Library/LaunchAgents");
  write_file(plist_path(), "<plist/>\n");
}

std::string read_text(const std::string& path) { return read_file(path).value_or(""); }

// A failed probe by kill counts as gone only for ESRCH. For a live pid the state letter in /proc
// follows the last ')' and a space: "42 (sh) Z 1" gives 'Z', a zombie. An unreadable stat file
// also counts as gone.
bool process_gone(int pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

}  // namespace eovanti::testing
