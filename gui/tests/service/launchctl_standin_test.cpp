// The launchctl stand-in: its property list reader, its log files, its state directory,
// and the real executable loading, signalling, restarting and unloading a small program.

#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/service/launch_agent.hpp"
#include "gui/service/process_runner.hpp"
#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/launchctl_standin/agent_plist.hpp"
#include "tools/launchctl_standin/failure_log.hpp"
#include "tools/launchctl_standin/job_supervisor.hpp"
#include "tools/launchctl_standin/log_file.hpp"
#include "tools/launchctl_standin/state_directory.hpp"

namespace eovanti::launchctl {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using namespace std::chrono_literals;
using gui::RunOutcome;
using gui::RunRequest;
using gui::StandardStreams;

// A user other than the one running the tests, when the system has one.
std::optional<uid_t> other_user() {
  // Tries "nobody", then "daemon", and takes the first that exists with a uid other than the
  // effective one; when the tests themselves run as nobody, daemon is used. Gives nullopt when
  // neither qualifies, and the callers then skip their cases.
  for (const char* name : {"nobody", "daemon"}) {
    if (const passwd* p = ::getpwnam(name); p && p->pw_uid != ::geteuid()) return p->pw_uid;
  }
  return std::nullopt;
}

// Reads the text that the installer's own writer produces, so the writer's escaping and the
// reader's unescaping must agree.
TEST(AgentPlist, ReadsWhatTheInstallWrites) {
  // The install path holds &, <, >, ' and ", and the working directory holds &, so each of them
  // must come back unchanged.
  const auto job = parse_agent_plist(gui::launch_agent_plist("/opt/a&b<c>'\"/e-ovanti", "/srv/R&D"));
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(job->label, "com.korvane.mcf-driver");
  // The program arguments are the install path, then a fixed flag.
  EXPECT_THAT(job->program_arguments, ::testing::ElementsAre("/opt/a&b<c>'\"/e-ovanti", "--driver-only"));
  EXPECT_EQ(job->working_directory, "/srv/R&D");
  // Both log paths are fixed and do not depend on either argument given to the writer.
  EXPECT_EQ(job->standard_out_path, "/tmp/e-ovanti-driver.log");
  EXPECT_EQ(job->standard_error_path, "/tmp/e-ovanti-driver.err");
  EXPECT_TRUE(job->run_at_load);
  EXPECT_TRUE(job->keep_alive);
  EXPECT_EQ(job->throttle_interval, 10s);
}

// Covers an XML declaration, a comment, character references, an empty <string/>, and keys the job
// does not use, whose nested values must be skipped.
TEST(AgentPlist, OtherKeysReferencesAndComments) {
  const auto job = parse_agent_plist(
      "<?xml version=\"1.0\"?>\n<!-- c -->\n<plist version=\"1.0\"><dict>"
      "<key>Label</key><string>x.y</string>"
      "<key>Program</key><string>/bin/&#x73;h</string>"
      "<key>ProgramArguments</key><array><string>sh</string><string/><string>&#233;</string></array>"
      "<key>Sockets</key><dict><key>a</key><array><integer>1</integer><real>1.5</real><false/></array></dict>"
      "<key>KeepAlive</key><false/><key>ThrottleInterval</key><integer>2</integer>"
      "<key>ExitTimeOut</key><integer>1</integer></dict></plist>\n");
  ASSERT_TRUE(job.has_value()) << job.error();
  // The first element is Program's "/bin/sh", with its hex reference resolved, and not the array's
  // own "sh"; so a Program key takes the place of the first argument. The empty string is kept as
  // an argument of its own, and the decimal reference comes out as é.
  EXPECT_THAT(job->program_arguments, ::testing::ElementsAre("/bin/sh", "", "é"));
  EXPECT_FALSE(job->keep_alive);
  // RunAtLoad is absent from this list, so it reads as false.
  EXPECT_FALSE(job->run_at_load);
  EXPECT_EQ(job->throttle_interval, 2s);
  EXPECT_EQ(job->exit_timeout, 1s);
}

TEST(AgentPlist, RefusesWhatItCannotRead) {
  // These are a valid prefix and a valid program, so each bad case below differs from a good list
  // in one respect.
  const std::string head = "<plist version=\"1.0\"><dict><key>Label</key><string>x</string>";
  const std::string args = "<key>ProgramArguments</key><array><string>/bin/true</string></array>";
  // The cases are: nothing, no plist root, no close, text after the close, no program, no label,
  // an unknown entity, a reference to character zero, a string where a boolean belongs, a negative
  // interval, a mismatched closing tag, and a value with no key before it.
  for (const std::string& bad : std::vector<std::string>{
           std::string(""),
           "<dict></dict>",
           head + args + "</dict>",                                      // no </plist>
           head + args + "</dict></plist><plist/>",                      // text after the end
           head + "</dict></plist>",                                     // no program
           "<plist><dict>" + args + "</dict></plist>",                   // no label
           head + args + "<key>X</key><string>&bogus;</string></dict></plist>",
           head + args + "<key>X</key><string>&#0;</string></dict></plist>",
           head + args + "<key>KeepAlive</key><string>yes</string></dict></plist>",
           head + args + "<key>ThrottleInterval</key><integer>-1</integer></dict></plist>",
           head + args + "<key>X</key><string>a</wrong></dict></plist>",
           head + args + "<string>no key</string></dict></plist>",
       }) {
    // Only the refusal is checked here; on failure the offending input is printed beside it.
    EXPECT_FALSE(parse_agent_plist(bad).has_value()) << bad;
  }
}

// Arrays and dictionaries inside each other, `levels` of them under the root <plist>,
// the outermost being the job's dictionary.
std::string nested_plist(int levels) {
  // The job's dictionary counts as level one and the root <plist> does not; each pass below adds
  // one array. With levels = 32, 31 arrays lie inside the dict, 32 levels in all, and with 33
  // there are 33.
  std::string text = "<plist><dict><key>Label</key><string>x</string>"
                     "<key>ProgramArguments</key><array><string>/bin/true</string></array><key>Deep</key>";
  // The arrays are opened and then closed empty, so depth is the only thing wrong with the deeper
  // case.
  for (int i = 1; i < levels; ++i) text += "<array>";
  for (int i = 1; i < levels; ++i) text += "</array>";
  return text + "</dict></plist>";
}

TEST(AgentPlist, RefusesNestingPastThirtyTwoLevels) {
  // Exactly 32 levels is still accepted, so the limit is inclusive.
  EXPECT_TRUE(parse_agent_plist(nested_plist(32)).has_value());
  std::string opening_tags = "<plist>";
  // These arrays are never closed, so the depth refusal must come before any complaint about the
  // input ending early.
  for (int i = 0; i < 8600; ++i) opening_tags += "<array>";
  for (const std::string& deep : {nested_plist(33), opening_tags}) {
    const auto refused = parse_agent_plist(deep);
    ASSERT_FALSE(refused.has_value());
    // Only the prefix is compared, because the byte offset after it differs between the two
    // inputs.
    EXPECT_THAT(refused.error(), ::testing::StartsWith("arrays and dictionaries nested deeper than 32 levels (at byte "));
  }
}

TEST(StandinLogFile, CreatesAPrivateFileAndAppends) {
  testing::TempDir dir;
  const std::string path = dir / "driver.log";
  for (const char* line : {"one\n", "two\n"}) {
    // A fresh open on each pass, so the second open must append and must not truncate.
    auto fd = open_log_file(path);
    ASSERT_TRUE(fd.has_value()) << fd.error();
    // Four bytes is the length of each line, "one\n" or "two\n".
    ASSERT_EQ(::write(*fd, line, 4), 4);
    ::close(*fd);
  }
  EXPECT_EQ(read_text(path), "one\ntwo\n");
  // The created file must be readable and writable by its owner only.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(StandinLogFile, RefusesWhatAnotherUserCouldHavePutThere) {
  testing::TempDir dir;
  // This target must stay untouched after the attempt through the link.
  std::ofstream(dir / "target") << "secret";
  fs::create_symlink(dir / "target", dir / "link.log");
  ::mkfifo((dir / "fifo.log").c_str(), 0600);
  std::ofstream(dir / "named") << "";
  fs::create_hard_link(dir / "named", dir / "twice.log");
  fs::create_directories(dir / "dir.log");
  // Each error is the path, then ": ", then the reason; the directory case carries the system's
  // own error text instead of a "refused:" reason.
  for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
           {"link.log", "refused: a symbolic link"},
           {"fifo.log", "refused: not a regular file"},
           {"twice.log", "refused: the file has other names"},
           {"dir.log", "Is a directory (os error 21)"}}) {
    const auto fd = open_log_file(dir / name);
    ASSERT_FALSE(fd.has_value()) << name;
    EXPECT_EQ(fd.error(), dir / name + ": " + reason);
  }
  // The refused link was not written through, not even truncated.
  EXPECT_EQ(read_text(dir / "target"), "secret");
  const auto other = other_user();
  std::ofstream(dir / "theirs.log") << "";
  // Changing a file's owner needs privilege, so without it the rest of the test is skipped; the
  // checks above still count.
  if (!other || ::chown((dir / "theirs.log").c_str(), *other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "a file of another user cannot be made here";
  }
  const auto fd = open_log_file(dir / "theirs.log");
  ASSERT_FALSE(fd.has_value());
  // This file exists and is openable, but it belongs to another user, so it is refused by owner.
  EXPECT_EQ(fd.error(), dir / "theirs.log" + ": refused: owned by another user");

  // The same file seen by that other user: this user's file, which it may not even open,
  // is refused with the same reason, not a bare "Permission denied".
  if (::getuid() != 0) GTEST_SKIP() << "another user's process cannot be started here";
  // Search permission for group and others lets the other user's process reach the file inside
  // this directory.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  std::ofstream(dir / "mine.log") << "";
  // Mode 0600 keeps the other user from opening this file, yet the expected answer is the
  // ownership refusal and not the system's permission error.
  fs::permissions(dir / "mine.log", fs::perms::owner_read | fs::perms::owner_write);
  // The child sends its answer through this pipe, since its own test assertions would not reach
  // the parent.
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(answer[0]);
    // Supplementary groups and the gid are dropped while still root, because after setuid the
    // process could no longer change them. Exit code 2 marks a failed drop.
    if (::setgroups(0, nullptr) != 0 || ::setgid(*other) != 0 || ::setuid(*other) != 0) ::_exit(2);
    const auto theirs = open_log_file(dir / "mine.log");
    // The child sends "opened" or the refusal text, and nothing else.
    const std::string text = theirs ? "opened" : theirs.error();
    (void)!::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string seen;
  char buffer[512];
  // This reads until end of file, which comes only when every write end is closed; closing the
  // parent's copy first is what lets the child's _exit end the loop.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit 0 means the child dropped privileges and wrote its answer; 2 would mean the drop failed.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(seen, dir / "mine.log" + ": refused: owned by another user");
}

TEST(StandinStateDirectory, IsPrivateAndMustBeTheUsers) {
  testing::TempDir dir;
  // Opening creates the directory when it is missing.
  ASSERT_TRUE(StateDirectory::open_at(dir / "state").has_value());
  EXPECT_EQ(fs::status(dir / "state").permissions() & fs::perms::all, fs::perms::owner_all);
  // The existing directory is opened up to 0777 before the second open.
  fs::permissions(dir / "state", fs::perms::all);
  ASSERT_TRUE(StateDirectory::open_at(dir / "state").has_value());
  // The second open brings the mode back to owner-only and does not refuse.
  EXPECT_EQ(fs::status(dir / "state").permissions() & fs::perms::all, fs::perms::owner_all);
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  // A symbolic link to a real directory is refused, and so is a regular file.
  EXPECT_FALSE(StateDirectory::open_at(dir / "link").has_value());
  std::ofstream(dir / "file") << "";
  EXPECT_FALSE(StateDirectory::open_at(dir / "file").has_value());
  const auto other = other_user();
  fs::create_directories(dir / "theirs");
  if (!other || ::chown((dir / "theirs").c_str(), *other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "a directory of another user cannot be made here";
  }
  const auto refused = StateDirectory::open_at(dir / "theirs");
  ASSERT_FALSE(refused.has_value());
  // This error has no "refused:" word, unlike the log file's errors.
  EXPECT_EQ(refused.error(), dir / "theirs" + ": owned by another user");
}

TEST(StandinLabels, OnlyPlainFileNames) {
  // The examples mark the edge: letters, digits, dots, hyphens and underscores pass, while
  // emptiness, a leading dot, a slash, a space or a non-ASCII letter fail.
  for (const char* good : {"com.korvane.mcf-driver", "a_b-1"}) EXPECT_TRUE(is_valid_label(good)) << good;
  for (const char* bad : {"", ".hidden", "../x", "a/b", "a b", "é"}) EXPECT_FALSE(is_valid_label(bad)) << bad;
}

// The real stand-in, with HOME in a temporary directory, running a small shell program.
class StandinProcess : public ::testing::Test {
 protected:
  StandinProcess() : home_env_("HOME", dir_ / "home") { fs::create_directories(dir_ / "home"); }

  // The destructor body runs before the members are destroyed, so HOME and the directory still
  // exist for this last call; its exit code (3 when nothing is loaded) is ignored.
  ~StandinProcess() override {
    // Nothing is left running, whatever the test did.
    run({"bootout", domain() + "/" + label_});
  }

  static std::string domain() { return "gui/" + std::to_string(::getuid()); }

  RunOutcome run(std::vector<std::string> arguments) {
    return gui::run_program(
        RunRequest{EOVANTI_LAUNCHCTL_STANDIN, std::move(arguments), false, StandardStreams::Collected, 60s});
  }

  // A job whose program records its pid, working directory, session and environment,
  // then sleeps (in the foreground, so that the pid stays the program's).
  std::string write_plist(const std::string& program_line, const std::string& extra = "") {
    // Each start appends its pid, so the number of lines in pids is the number of starts. Field
    // six of /proc/<pid>/stat is the session id.
    const std::string script = dir_ / "program.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo $$ >> '" + dir_ / "pids" + "'\n"
                             "pwd > '" + dir_ / "cwd" + "'\n"
                             "cut -d' ' -f6 /proc/$$/stat > '" + dir_ / "sid" + "'\n"
                             "env | sort > '" + dir_ / "env" + "'\n"
                          << program_line << "\n";
    fs::permissions(script, fs::perms::owner_all);
    // The space in "work dir" checks that the path passes whole.
    fs::create_directories(dir_ / "work dir");
    const std::string plist = dir_ / "job.plist";
    // A throttle interval of one second keeps restarts in the tests short. `extra` lands just
    // before </dict>, so callers can add keys.
    std::ofstream(plist) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                            "<key>Label</key><string>" << label_ << "</string>\n"
                            "<key>ProgramArguments</key><array><string>" << gui::xml_escape(script) << "</string></array>\n"
                            "<key>WorkingDirectory</key><string>" << gui::xml_escape(dir_ / "work dir") << "</string>\n"
                            "<key>StandardOutPath</key><string>" << dir_ / "out.log" << "</string>\n"
                            "<key>StandardErrorPath</key><string>" << dir_ / "err.log" << "</string>\n"
                            "<key>RunAtLoad</key><true/><key>KeepAlive</key><true/>\n"
                            "<key>ThrottleInterval</key><integer>1</integer>\n"
                         << extra << "</dict>\n</plist>\n";
    return plist;
  }

  // The stand-in run as by a parent that ignores SIGCHLD (a setting that survives exec);
  // its exit status, or -1 when it did not exit.
  static int run_ignoring_child_signals(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), EOVANTI_LAUNCHCTL_STANDIN);
    std::vector<char*> argv;
    // The pointers are non-const views into `arguments`, which outlives the exec.
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGCHLD, &ignore, nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // One pid per start, in the order of the starts.
  std::vector<int> program_pids() {
    std::vector<int> pids;
    std::istringstream in(read_text(dir_ / "pids"));
    int pid;
    while (in >> pid) pids.push_back(pid);
    return pids;
  }

  // Polls every 20 ms. Once the deadline has passed it returns false without checking `done`
  // again.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::optional<int> listed_pid() {
    const RunOutcome listed = run({"list", label_});
    // The marker is 8 characters, `"PID" = `, hence the +8 below. std::stoi stops at the first
    // character that is not a digit.
    const auto at = listed.out.find("\"PID\" = ");
    // Gives nullopt when the label is not loaded, or when it is loaded but the listing shows no
    // PID.
    if (listed.exit_code != 0 || at == std::string::npos) return std::nullopt;
    return std::stoi(listed.out.substr(at + 8));
  }

  testing::TempDir dir_;
  testing::ScopedEnv home_env_;
  // The fixture's jobs and the destructor's bootout all use this one label.
  std::string label_ = "org.example.standin-test";
};

TEST_F(StandinProcess, LoadsRunsSignalsRestartsAndUnloads) {
  // Set in the test's own environment; it must not reach the program.
  testing::ScopedEnv mark("EOVANTI_STANDIN_TEST_MARK", "1");
  const std::string plist = write_plist("exec sleep 60");
  // 113 is the answer for a label that is not loaded, before anything happens.
  EXPECT_EQ(run({"list", label_}).exit_code, 113);

  const RunOutcome loaded = run({"bootstrap", domain(), plist});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  // Bootstrap may return before the program has written its pid, so the test waits.
  ASSERT_TRUE(wait_for([&] { return program_pids().size() == 1; }));
  const int first = program_pids()[0];
  EXPECT_EQ(listed_pid(), first);

  // The program runs in its own session, in the job's directory, with a plain environment.
  ASSERT_TRUE(wait_for([&] { return !read_text(dir_ / "env").empty(); }));
  // The program runs in the job's WorkingDirectory, space included.
  EXPECT_EQ(read_text(dir_ / "cwd"), dir_ / "work dir" + "\n");
  // A session id equal to the pid means the program leads its own session.
  EXPECT_EQ(read_text(dir_ / "sid"), std::to_string(first) + "\n");
  // HOME is passed on, while the marker variable set above is not.
  EXPECT_THAT(read_text(dir_ / "env"), ::testing::HasSubstr("HOME=" + dir_ / "home" + "\n"));
  EXPECT_THAT(read_text(dir_ / "env"), ::testing::Not(::testing::HasSubstr("EOVANTI_STANDIN_TEST_MARK")));

  // Loaded already: both loading commands refuse.
  EXPECT_EQ(run({"bootstrap", domain(), plist}).exit_code, 37);
  // The loading commands answer 37 for a label that is already loaded.
  EXPECT_EQ(run({"load", plist}).exit_code, 37);

  // A killed program is started again (kept alive), no sooner than the throttle allows.
  EXPECT_EQ(run({"kill", "SIGTERM", domain() + "/" + label_}).exit_code, 0);
  // KeepAlive brings a second start, recorded as a second line.
  ASSERT_TRUE(wait_for([&] { return program_pids().size() == 2; }));
  EXPECT_TRUE(testing::process_gone(first));
  const int second = program_pids()[1];
  // The listing may briefly show the old pid or none, so the test waits for the new one.
  ASSERT_TRUE(wait_for([&] { return listed_pid() == second; }));

  // This bootout names the domain and the plist's path rather than the label.
  EXPECT_EQ(run({"bootout", domain(), plist}).exit_code, 0);
  // The program has ended by the time bootout returns.
  EXPECT_TRUE(testing::process_gone(second));
  // After bootout, each command answers as for a job never loaded: 113 for list and kill, 3 for
  // bootout and unload.
  EXPECT_EQ(run({"list", label_}).exit_code, 113);
  EXPECT_EQ(run({"bootout", domain(), plist}).exit_code, 3);
  EXPECT_EQ(run({"unload", plist}).exit_code, 3);
  EXPECT_EQ(run({"kill", "SIGTERM", domain() + "/" + label_}).exit_code, 113);

  // load and unload do the same in the user's own domain.
  ASSERT_EQ(run({"load", plist}).exit_code, 0);
  // The third start is this load; the earlier two pids stay in the file.
  ASSERT_TRUE(wait_for([&] { return program_pids().size() == 3; }));
  EXPECT_EQ(run({"unload", plist}).exit_code, 0);
  EXPECT_TRUE(testing::process_gone(program_pids()[2]));
}

TEST_F(StandinProcess, StartedWithChildSignalsIgnoredItStillSeesEachEndOfItsProgram) {
  const std::string plist = write_plist("exec sleep 60");
  ASSERT_EQ(run_ignoring_child_signals({"load", plist}), 0);
  // Each time the program is killed from outside, its pid leaves the list at once and
  // the program is started again (the throttle interval is 1 s).
  for (std::size_t started = 1; started <= 3; ++started) {
    // Three rounds, each expecting one more recorded start. The 60 s limits allow for the
    // one-second throttle plus a slow machine.
    ASSERT_TRUE(wait_for([&] { return program_pids().size() == started; }, 60s)) << started;
    const int pid = program_pids().back();
    ASSERT_TRUE(wait_for([&] { return listed_pid() == pid; }, 60s));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return testing::process_gone(pid); }, 60s));
    // As soon as the process is gone, the listing must already have dropped its pid.
    EXPECT_NE(listed_pid(), pid);
  }
  EXPECT_EQ(run({"unload", plist}).exit_code, 0);
  // The last start is the one unload must end.
  EXPECT_TRUE(testing::process_gone(program_pids().back()));
}

TEST_F(StandinProcess, AProgramThatIgnoresSigtermIsKilledAfterTheExitTimeOut) {
  // The program ignores SIGTERM and loops without exec, so the recorded pid is that of the shell
  // that ignores it. ExitTimeOut is one second.
  const std::string plist =
      write_plist("trap '' TERM\nwhile :; do sleep 1; done", "<key>ExitTimeOut</key><integer>1</integer>\n");
  ASSERT_EQ(run({"bootstrap", domain(), plist}).exit_code, 0);
  ASSERT_TRUE(wait_for([&] { return program_pids().size() == 1; }));
  // Bootout must still return 0, and the shell must be gone by then.
  EXPECT_EQ(run({"bootout", domain(), plist}).exit_code, 0);
  EXPECT_TRUE(testing::process_gone(program_pids()[0]));
  EXPECT_EQ(run({"list", label_}).exit_code, 113);
}

TEST_F(StandinProcess, AProgramThatCannotStartLeavesNothingLoaded) {
  std::string plist = write_plist("exec sleep 60");
  std::string text = read_text(plist);
  // The first occurrence of the script's path is the one in ProgramArguments; pointing it at a
  // missing file makes the start fail.
  text.replace(text.find(dir_ / "program.sh"), (dir_ / "program.sh").size(), dir_ / "missing");
  std::ofstream(plist) << text;
  const RunOutcome loaded = run({"bootstrap", domain(), plist});
  // The failed start gives 5 and the system's error text for the missing program.
  EXPECT_EQ(loaded.exit_code, 5);
  EXPECT_THAT(loaded.err, ::testing::HasSubstr(dir_ / "missing" + ": No such file or directory (os error 2)"));
  EXPECT_EQ(run({"list", label_}).exit_code, 113);

  // A log path that is a symbolic link is refused the same way.
  plist = write_plist("exec sleep 60");
  // The plist has just been rewritten; fs::remove does not fail if out.log was never created.
  fs::remove(dir_ / "out.log");
  // A dangling link to `elsewhere`: following it while creating the log would create that file.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "out.log");
  const RunOutcome refused = run({"load", plist});
  EXPECT_EQ(refused.exit_code, 5);
  EXPECT_THAT(refused.err, ::testing::HasSubstr(dir_ / "out.log" + ": refused: a symbolic link"));
  // `elsewhere` is never created, so the link was not followed.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_EQ(run({"list", label_}).exit_code, 113);
}

TEST_F(StandinProcess, RefusesOtherDomainsBadPlistsAndUnknownCommands) {
  const std::string plist = write_plist("exec sleep 60");
  // The domain of uid + 1, which is not the caller's, answers 1.
  EXPECT_EQ(run({"bootstrap", "gui/" + std::to_string(::getuid() + 1), plist}).exit_code, 1);
  // This plist has a label with "../" and also no ProgramArguments; only the refusal (5) is
  // checked, not which fault caused it.
  std::ofstream(dir_ / "bad.plist") << "<plist><dict><key>Label</key><string>../x</string></dict></plist>";
  EXPECT_EQ(run({"bootstrap", domain(), dir_ / "bad.plist"}).exit_code, 5);
  EXPECT_EQ(run({"load", dir_ / "absent.plist"}).exit_code, 5);
  // A label with a path in it is simply not found (113), the same answer as for an unknown job.
  EXPECT_EQ(run({"list", "../etc"}).exit_code, 113);
  // An unknown command, or none at all, answers 64.
  EXPECT_EQ(run({"start", label_}).exit_code, 64);
  EXPECT_EQ(run({}).exit_code, 64);
  // None of the commands above left a job loaded.
  EXPECT_EQ(run({"list", label_}).exit_code, 113);
}

TEST_F(StandinProcess, ADeeplyNestedPropertyListIsRefusedNotACrash) {
  // Far below the 1 MiB file limit, far past what the stack would hold one call per level.
  std::string text = "<plist>";
  // 120000 unclosed "<array>" tags of 7 bytes each make 840000 bytes, under the 1048576 of a MiB.
  for (int i = 0; i < 120000; ++i) text += "<array>";
  std::ofstream(dir_ / "deep.plist") << text;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"load", dir_ / "deep.plist"}, {"bootstrap", domain(), dir_ / "deep.plist"}}) {
    const RunOutcome refused = run(command);
    // Both loading commands must refuse with 5 and the depth message, rather than the process
    // dying.
    EXPECT_EQ(refused.exit_code, 5) << command[0] << " " << refused.err;
    EXPECT_THAT(refused.err, ::testing::HasSubstr("arrays and dictionaries nested deeper than 32 levels"));
  }
}

// Where the property list lies, and who may write it and its folders.
struct PlistPlace {
  // This name becomes the test's name, so it holds only letters, digits and underscores.
  const char* name;
  // Puts the job's property list in place (given the directory and the list written in
  // it) and returns the path to load; empty when this system cannot make the case.
  std::function<std::string(const std::string& dir, const std::string& plist)> place;
  // Matched as a substring after "<path>: ", so a refusal may give only the start of its reason.
  const char* refusal;  // in the answer, after the path; empty: the job loads
};
// Lets gtest print a parameter by its name in failure messages.
void PrintTo(const PlistPlace& p, std::ostream* os) { *os << p.name; }

// Each parameter runs against a fresh StandinProcess fixture.
class StandinPlistTrust : public StandinProcess, public ::testing::WithParamInterface<PlistPlace> {};

// Moves the property list into a folder of the directory with the given mode.
std::string in_folder(const std::string& dir, const std::string& plist, const std::string& name, fs::perms mode) {
  // The mode is set only after the rename, because a folder mode without owner write would make
  // moving the plist into it fail.
  fs::create_directories(dir + "/" + name);
  const std::string moved = dir + "/" + name + "/job.plist";
  fs::rename(plist, moved);
  fs::permissions(dir + "/" + name, mode);
  return moved;
}

// Changing the owner works only with privilege; false tells the caller to skip the case.
bool give_to_other_user(const std::string& path) {
  const auto other = other_user();
  return other && ::chown(path.c_str(), *other, static_cast<gid_t>(-1)) == 0;
}

// Gives the path a group that is not its owner's alone (other users have it as their
// primary group, or nobody does); false when this system cannot.
bool give_to_shared_group(const std::string& path) {
  // Only groups other than the effective one count. The uid of -1 leaves the owner as it is and
  // changes the group only.
  for (const char* name : {"nogroup", "daemon"}) {
    const group* g = ::getgrnam(name);
    if (g && g->gr_gid != ::getegid() && ::chown(path.c_str(), static_cast<uid_t>(-1), g->gr_gid) == 0) return true;
  }
  return false;
}

// Gives the path the access control list written in its short text form, with "{other}"
// standing for another user's id and "{group}" for a group shared with other users;
// false where this system has no such user or group, or its file system no ACLs.
bool set_acl(const std::string& path, std::string text) {
  const auto other = other_user();
  const group* shared = ::getgrnam("nogroup");
  // The case needs both another user and a nogroup group that is not the caller's own.
  if (!other || !shared || shared->gr_gid == ::getegid()) return false;
  for (const auto& [name, id] : {std::pair{std::string("{other}"), std::to_string(*other)},
                                 std::pair{std::string("{group}"), std::to_string(shared->gr_gid)}}) {
    // Only the first occurrence of each placeholder is replaced; each text below uses each
    // placeholder at most once.
    if (const auto at = text.find(name); at != std::string::npos) text.replace(at, name.size(), id);
  }
  // acl_from_text gives null for text it cannot parse.
  const acl_t acl = ::acl_from_text(text.c_str());
  if (!acl) return false;
  // ACL_TYPE_ACCESS sets the file's access ACL. This fails on file systems without ACL support,
  // and the case is then skipped.
  const bool set = ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  ::acl_free(acl);
  return set;
}

TEST_P(StandinPlistTrust, RunsOnlyWhatNobodyElseCouldHaveWritten) {
  const std::string written = write_plist("exec sleep 60");
  // The plist is placed first; an empty path from `place` means the case cannot be made on this
  // system.
  const std::string plist = GetParam().place(dir_.path(), written);
  if (plist.empty()) GTEST_SKIP() << "a file of another user or group, or an access control list, cannot be made here";
  const std::string refusal = GetParam().refusal;
  for (const std::vector<std::string>& command : {std::vector<std::string>{"bootstrap", domain(), plist},
                                                  std::vector<std::string>{"load", plist}}) {
    const RunOutcome outcome = run(command);
    if (refusal.empty()) {
      EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
      ASSERT_TRUE(wait_for([&] { return !program_pids().empty(); }));
      // This bootout is needed before `load`, which would otherwise answer 37 for an already
      // loaded label.
      EXPECT_EQ(run({"bootout", domain() + "/" + label_}).exit_code, 0);
      continue;
    }
    EXPECT_EQ(outcome.exit_code, 5) << command[0];
    EXPECT_THAT(outcome.err, ::testing::HasSubstr(plist + ": " + std::string(refusal))) << outcome.err;
    EXPECT_EQ(run({"list", label_}).exit_code, 113);
    // pids is never written, so a refused job's program did not start, not even briefly.
    EXPECT_FALSE(fs::exists(dir_ / "pids")) << "the program ran";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, StandinPlistTrust,
    ::testing::Values(
        PlistPlace{"own_file_in_own_folder", [](const std::string&, const std::string& p) { return p; }, ""},
        PlistPlace{"sticky_folder_open_to_all",
                   [](const std::string& d, const std::string& p) {
                     // A sticky folder open to all is accepted, while an open folder without the
                     // sticky bit is refused further down.
                     return in_folder(d, p, "sticky", fs::perms::all | fs::perms::sticky_bit);
                   },
                   ""},
        PlistPlace{"file_writable_by_all",
                   [](const std::string&, const std::string& p) {
                     // A file writable by all is refused.
                     fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                            fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
                     return p;
                   },
                   "dubious permissions on file (writable by group or others)"},
        PlistPlace{"file_writable_by_a_shared_group",
                   [](const std::string&, const std::string& p) {
                     // The file is writable by its group, and the group belongs to others.
                     fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
                     return give_to_shared_group(p) ? p : std::string();
                   },
                   "dubious permissions on file (writable by group or others)"},
        PlistPlace{"file_of_another_user",
                   [](const std::string&, const std::string& p) { return give_to_other_user(p) ? p : std::string(); },
                   "dubious ownership on file (owned by user "},
        PlistPlace{"folder_writable_by_all",
                   [](const std::string& d, const std::string& p) { return in_folder(d, p, "open", fs::perms::all); },
                   "dubious permissions on folder "},
        PlistPlace{"folder_writable_by_a_shared_group",
                   [](const std::string& d, const std::string& p) {
                     // A folder writable by a group that others share is refused.
                     const std::string moved = in_folder(d, p, "shared", fs::perms::owner_all | fs::perms::group_all);
                     return give_to_shared_group(d + "/shared") ? moved : std::string();
                   },
                   "dubious permissions on folder "},
        PlistPlace{"folder_of_another_user",
                   [](const std::string& d, const std::string& p) {
                     // The folder is the caller's to fill first, then handed to another user.
                     const std::string moved = in_folder(d, p, "theirs", fs::perms::owner_all);
                     return give_to_other_user(d + "/theirs") ? moved : std::string();
                   },
                   "dubious ownership on folder "},
        PlistPlace{"file_with_an_acl_entry_for_another_user",
                   [](const std::string&, const std::string& p) {
                     // A named user entry with write, while the mask also allows write, gives that
                     // user effective write.
                     return set_acl(p, "u::rw-,g::r--,o::r--,u:{other}:rw-,m::rw-") ? p : std::string();
                   },
                   "dubious permissions on file (writable by others through its access control list)"},
        PlistPlace{"file_with_an_acl_entry_for_a_shared_group",
                   [](const std::string&, const std::string& p) {
                     // The same, through a named group entry.
                     return set_acl(p, "u::rw-,g::r--,o::r--,g:{group}:rw-,m::rw-") ? p : std::string();
                   },
                   "dubious permissions on file (writable by others through its access control list)"},
        PlistPlace{"file_with_an_acl_entry_the_mask_keeps_from_writing",
                   [](const std::string&, const std::string& p) {
                     // The mask r-- caps the named user's rights at read, so nobody else can write
                     // the file and the job loads.
                     return set_acl(p, "u::rw-,g::r--,o::r--,u:{other}:rw-,m::r--") ? p : std::string();
                   },
                   ""},
        PlistPlace{"folder_with_an_acl_entry_for_another_user",
                   [](const std::string& d, const std::string& p) {
                     const std::string moved = in_folder(d, p, "listed", fs::perms::owner_all);
                     // Folder ACL entries count the same way as mode bits.
                     return set_acl(d + "/listed", "u::rwx,g::r-x,o::r-x,u:{other}:rwx,m::rwx") ? moved : std::string();
                   },
                   "dubious permissions on folder "},
        PlistPlace{"link_to_a_file_in_an_open_folder",
                   [](const std::string& d, const std::string& p) {
                     // The link sits in the test's directory but points into an open folder; the
                     // folder checked is the one holding the real file, so the link path gets the
                     // folder refusal.
                     const std::string moved = in_folder(d, p, "open", fs::perms::all);
                     fs::create_symlink(moved, d + "/link.plist");
                     return d + "/link.plist";
                   },
                   "dubious permissions on folder "}),
    [](const auto& info) { return std::string(info.param.name); });

// Stopping runs nothing: bootout and unload by path find the job loaded from that path
// as it was noted at the load, whatever has become of the file or its folders since.
TEST_F(StandinProcess, StopsTheJobLoadedFromAPathWithoutTrustingItAgain) {
  // The folder starts as owner-only, where the job loads.
  const std::string plist = in_folder(dir_.path(), write_plist("exec sleep 60"), "agents", fs::perms::owner_all);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> stop;
  };
  const auto open_folder = [&] { fs::permissions(dir_ / "agents", fs::perms::all); };
  // The rename keeps the file aside so that the next case can put it back.
  const auto remove_file = [&] { fs::rename(plist, dir_ / "kept.plist"); };
  // The third case spells the same place another way after the file is gone, so the stop cannot
  // depend on reading or resolving the file now.
  const Case cases[] = {
      {"bootout_folder_opened_to_all", open_folder, {"bootout", domain(), plist}},
      {"unload_folder_opened_to_all", open_folder, {"unload", plist}},
      {"unload_file_removed", remove_file, {"unload", dir_ / "agents/../agents/job.plist"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the trusted state, with the folder owner-only and the file in place.
    fs::permissions(dir_ / "agents", fs::perms::owner_all);
    if (!fs::exists(plist)) fs::rename(dir_ / "kept.plist", plist);
    // pids keeps lines from the earlier cases, so the count is taken relative to this baseline.
    const std::size_t started = program_pids().size();
    ASSERT_EQ(run({"load", plist}).exit_code, 0);
    ASSERT_TRUE(wait_for([&] { return program_pids().size() == started + 1; }));
    // The change is made while the job is loaded.
    c.change();
    // Nothing is run from there any more.
    EXPECT_EQ(run({"load", plist}).exit_code, 5);
    // Stopping still works, by matching the path recorded at load time.
    const RunOutcome stopped = run(c.stop);
    EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
    // The pid of the last start is this case's program.
    EXPECT_TRUE(testing::process_gone(program_pids().back()));
    EXPECT_EQ(run({"list", label_}).exit_code, 113);
  }
}

// The stand-in's failure log in the test's HOME.
class StandinFailureLog : public StandinProcess {
 protected:
  // The state directory lives under the test's HOME.
  std::string state_dir() const { return dir_ / "home/.local/state/e-ovanti-launchctl"; }
  std::string log_path() const { return state_dir() + "/" + kFailureLogName; }
  // Gives the log's lines, without their newlines.
  std::vector<std::string> log_lines() {
    std::vector<std::string> lines;
    std::istringstream in(read_text(log_path()));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }
  // Each line: the UTC time, then what was asked and why it was refused or failed.
  static std::string event(const std::string& line) {
    // Counts as dated when the part before the first space is shaped YYYY-MM-DDT… ending "+00:00".
    // An undated line keeps its full text behind a marker, so a mismatch shows in the comparison.
    const auto space = line.find(' ');
    const bool dated = line.size() > 20 && line[4] == '-' && line[10] == 'T' && space != std::string::npos &&
                       line.substr(space - 6, 6) == "+00:00";
    return dated ? line.substr(space + 1) : "<undated> " + line;
  }
  std::vector<std::string> foreign_bootstrap() const {
    // Always refused with 1, and each refusal adds one log line.
    return {"bootstrap", "gui/" + std::to_string(::getuid() + 1), dir_ / "job.plist"};
  }
};

TEST_F(StandinFailureLog, EachRefusalAndFailureIsLoggedWithItsReason) {
  const std::string uid = std::to_string(::getuid());
  const std::string other_domain = "gui/" + std::to_string(::getuid() + 1);
  const std::string plist = write_plist("exec sleep 60");
  // This copy of the plist points at a program that does not exist.
  std::string missing_program = read_text(plist);
  missing_program.replace(missing_program.find(dir_ / "program.sh"), (dir_ / "program.sh").size(), dir_ / "missing");
  std::ofstream(dir_ / "missing.plist") << missing_program;
  fs::copy_file(plist, dir_ / "copy.plist");
  // Another copy, in a folder open to all, so that loading it is refused for trust.
  const std::string open_plist = in_folder(dir_.path(), dir_ / "copy.plist", "open", fs::perms::all);

  // Answers that only tell a state are not logged.
  EXPECT_EQ(run({"list", label_}).exit_code, 113);
  // Exit codes 3 and 113 describe state only and write nothing, not even an empty log file.
  EXPECT_EQ(run({"bootout", domain() + "/" + label_}).exit_code, 3);
  EXPECT_EQ(run({"unload", plist}).exit_code, 3);
  // The log file does not exist at all yet.
  EXPECT_FALSE(fs::exists(log_path()));

  struct Case {
    std::vector<std::string> command;
    int exit_code;
    std::string logged;  // after the time
  };
  // Each line holds the command as typed, then its refusal or failure. The successful load adds
  // nothing, and it makes the last bootstrap a duplicate.
  const Case cases[] = {
      {{"bootstrap", other_domain, plist}, 1,
       "bootstrap " + other_domain + " " + plist + ": refused: " + other_domain + " is not the domain of user " + uid},
      {{"kill", "SIGTERM", other_domain + "/" + label_}, 113,
       "kill SIGTERM " + other_domain + "/" + label_ + ": refused: " + other_domain + "/" + label_ +
           " is not a service of the domain of user " + uid},
      {{"load", open_plist}, 5,
       "load " + open_plist + ": " + open_plist + ": dubious permissions on folder " + dir_ / "open" +
           " (writable by group or others)"},
      {{"load", dir_ / "missing.plist"}, 5,
       "load " + dir_ / "missing.plist" + ": " + dir_ / "missing" + ": No such file or directory (os error 2)"},
      {{"load", plist}, 0, ""},
      {{"bootstrap", domain(), plist}, 37,
       "bootstrap " + domain() + " " + plist + ": refused: " + label_ + " is already loaded"},
  };
  std::vector<std::string> expected;
  // The whole log is compared after every command, so each command adds exactly its own line or
  // none.
  for (const Case& c : cases) {
    const RunOutcome outcome = run(c.command);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << c.command[0] << " " << outcome.err;
    if (!c.logged.empty()) expected.push_back(c.logged);
    std::vector<std::string> events;
    for (const std::string& line : log_lines()) events.push_back(event(line));
    EXPECT_EQ(events, expected);
  }

  // A start again that fails is logged by the job's supervisor, with its next try.
  ASSERT_TRUE(wait_for([&] { return program_pids().size() == 1; }));
  fs::remove(dir_ / "out.log");
  // The next start's log opening meets a link, so the restart fails.
  fs::create_symlink(dir_ / "elsewhere", dir_ / "out.log");
  // KeepAlive starts the program again after this kill.
  ASSERT_EQ(::kill(program_pids()[0], SIGKILL), 0);
  const std::string restart =
      "start of " + label_ + " again: " + dir_ / "out.log" + ": refused: a symbolic link; next try in 1 s";
  // The supervisor may try several times, so the wait is on the latest line only.
  ASSERT_TRUE(wait_for([&] { return !log_lines().empty() && event(log_lines().back()) == restart; }, 60s))
      << read_text(log_path());
  // The link was never followed, and its target was never created.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  EXPECT_EQ(run({"unload", plist}).exit_code, 0);
}

TEST_F(StandinFailureLog, IsPrivateFollowsNoLinkAndIsBegunAgainPastItsLimit) {
  // foreign_bootstrap names job.plist, which is written here.
  write_plist("exec sleep 60");
  const mode_t saved = ::umask(0);
  const RunOutcome refused = run(foreign_bootstrap());
  ::umask(saved);
  EXPECT_EQ(refused.exit_code, 1);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(fs::status(log_path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Past its limit, the log becomes the older one and a new one is begun.
  std::ofstream(log_path(), std::ios::app) << std::string(kFailureLogLimit, 'x') << "\n";
  // This write moves the full log to ".1", and the new log holds one line.
  EXPECT_EQ(run(foreign_bootstrap()).exit_code, 1);
  EXPECT_EQ(log_lines().size(), 1u);
  // The older file holds the padding, so it stays above the limit.
  EXPECT_GT(fs::file_size(log_path() + ".1"), static_cast<std::uintmax_t>(kFailureLogLimit));
  // One rotation per overflow; the next line goes into the new file.
  EXPECT_EQ(run(foreign_bootstrap()).exit_code, 1);
  EXPECT_EQ(log_lines().size(), 2u);

  // A link in its place is not followed: nothing is written, and the answer is the same.
  fs::remove(log_path());
  std::ofstream(dir_ / "target") << "kept";
  fs::create_symlink(dir_ / "target", log_path());
  // The answer to the command stays 1 even though the log cannot be written.
  EXPECT_EQ(run(foreign_bootstrap()).exit_code, 1);
  EXPECT_EQ(read_text(dir_ / "target"), "kept");
  // The link is left in place and is not replaced.
  EXPECT_TRUE(fs::is_symlink(log_path()));
}

TEST(StandinSupervisor, ASupervisorThatStallsIsStoppedAndTheLoadFails) {
  testing::TempDir dir;
  // The supervisor is started in-process here, through load_job, not through the executable.
  auto state = StateDirectory::open_at(dir / "state");
  ASSERT_TRUE(state.has_value()) << state.error();
  AgentJob job;
  job.label = "org.example.stalled";
  // The program leaves a file behind if it ever runs.
  job.program_arguments = {"/bin/sh", "-c", "echo ran > '" + dir / "ran" + "'"};
  job.run_at_load = true;
  // The supervisor stalls where a working directory on a mount that does not answer
  // would hold it.
  set_supervisor_start_hook([] {
    for (;;) ::pause();
  });
  const auto begin = std::chrono::steady_clock::now();
  // The last argument is how long load_job waits for the supervisor's report.
  const auto loaded = load_job(job, dir / "stalled.plist", *state, 300ms);
  // Reset before any ASSERT, which would return early and leave the hook set for later tests.
  set_supervisor_start_hook(nullptr);
  // The failure must come long before 20 s, which shows the 300 ms wait is kept.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().kind, LoadError::Failed);
  // The message names the wait it used, 300 ms.
  EXPECT_EQ(loaded.error().text,
            "the job's supervisor did not report within 300 ms that its program started; it was stopped");
  // Nothing is left loaded, and the program never ran.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // The stopped supervisor may be reported for a short while after load_job returns, so the test
  // polls up to 20 s.
  while (state->supervisor_of(job.label) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(state->supervisor_of(job.label).has_value());
  // The program never ran.
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

}  // namespace
}  // namespace eovanti::launchctl
