/*
 * Exercises run_program with real child processes: exit codes versus signal deaths, start errors,
 * literal argument passing, draining large output on both pipes, a time limit that kills the whole
 * process group, and returning once the direct child exits while a grandchild still holds the
 * pipe. Most children are /bin/sh scripts that write their pids into a TempDir, so the test can
 * check afterwards, through process_gone, that they no longer run.
 */
#include "gui/service/process_runner.hpp"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::gui {
namespace {

using namespace std::chrono_literals;
using testing::process_gone;

// Runs the script through /bin/sh -c by absolute path, so the third RunRequest field is false;
// that field is the PATH search, which the tests set true when they give a bare program name.
// Output is collected and there is no time limit unless the caller says otherwise.
RunOutcome shell(const std::string& script, StandardStreams streams = StandardStreams::Collected,
                 std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  return run_program(RunRequest{"/bin/sh", {"-c", script}, false, streams, limit});
}

// Returns 0 when the file is missing or holds no number, because pid keeps its initial value.
int read_pid(const std::string& path) {
  int pid = 0;
  std::ifstream(path) >> pid;
  return pid;
}

TEST(ProcessRunner, CollectsBothStreamsAndTheExitCode) {
  const RunOutcome outcome = shell("printf out; printf err >&2; exit 7");
  EXPECT_TRUE(outcome.started());
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_EQ(outcome.term_signal, std::nullopt);
  EXPECT_EQ(outcome.out, "out");
  EXPECT_EQ(outcome.err, "err");
  EXPECT_FALSE(outcome.succeeded());
}

// printf is found through PATH and reuses its "[%s]" format for each argument. Each argument
// therefore comes out bracketed once, and $HOME and the semicolon stay literal because no shell
// reads them.
TEST(ProcessRunner, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  const RunOutcome outcome =
      run_program(RunRequest{"printf", {"[%s]", "a b", "$HOME", "; echo no"}, true, StandardStreams::Collected, {}});
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, "[a b][$HOME][; echo no]");
}

TEST(ProcessRunner, ASignalEndIsToldApartFromAnExit) {
  const RunOutcome outcome = shell("kill -9 $$");
  EXPECT_EQ(outcome.exit_code, std::nullopt);
  EXPECT_EQ(outcome.term_signal, SIGKILL);
  EXPECT_FALSE(outcome.succeeded());
}

TEST(ProcessRunner, AProgramThatCannotStartGivesItsError) {
  for (const bool search : {false, true}) {
    const RunOutcome outcome = run_program(
        RunRequest{search ? "e-ovanti-no-such-program" : "/nonexistent/program", {}, search, StandardStreams::Collected, {}});
    EXPECT_FALSE(outcome.started());
    EXPECT_EQ(outcome.start_error, ENOENT);
    EXPECT_FALSE(outcome.succeeded());
  }
}

// The child writes 1,000,000 bytes to stdout, then 300,000 to stderr, then 1,000,000 more to
// stdout, for totals of 2,000,000 and 300,000. A runner that read one pipe to its end before the
// other could leave the child blocked on the full pipe. The 20 s limit turns such a stall into a
// failed check rather than a hung test.
TEST(ProcessRunner, AChildThatFillsThePipesIsReadToTheEnd) {
  // Far more than a pipe holds, on both streams at once.
  const RunOutcome outcome = shell("head -c 1000000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 1000000 /dev/zero",
                                   StandardStreams::Collected, 20s);
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out.size(), 2000000u);
  EXPECT_EQ(outcome.err.size(), 300000u);
}

TEST(ProcessRunner, AHangingChildAndWhatItStartedAreKilledAtTheLimit) {
  testing::TempDir dir;
  const auto begin = std::chrono::steady_clock::now();
  const RunOutcome outcome = shell("echo $$ > " + dir / "child" + "; sleep 60 & echo $! > " + dir / "grandchild" +
                                       "; echo started; wait",
                                   StandardStreams::Collected, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 30s);
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_code, std::nullopt);
  EXPECT_FALSE(outcome.succeeded());
  EXPECT_EQ(outcome.out, "started\n");
  EXPECT_TRUE(process_gone(read_pid(dir / "child")));
  // The grandchild was in the child's process group; it may take a moment to be reaped.
  const int grandchild = read_pid(dir / "grandchild");
  for (int i = 0; i < 100 && !process_gone(grandchild); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(process_gone(grandchild));
}

// The backgrounded sleep 30 inherits the stdout pipe and keeps its write end open after the shell
// exits. With and without a limit, the call must return on the child's exit, well under 30 s, and
// each round kills the grandchild afterwards.
TEST(ProcessRunner, AGrandchildHoldingThePipeDoesNotHoldTheCaller) {
  testing::TempDir dir;
  for (const auto limit : {std::optional<std::chrono::milliseconds>{}, std::optional<std::chrono::milliseconds>{20s}}) {
    const auto begin = std::chrono::steady_clock::now();
    const RunOutcome outcome = shell("sleep 30 & echo $! > " + dir / "grandchild" + "; echo done; exit 3",
                                     StandardStreams::Collected, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, 3);
    EXPECT_EQ(outcome.out, "done\n");
    ::kill(read_pid(dir / "grandchild"), SIGKILL);
  }
}

TEST(ProcessRunner, InheritedStreamsAreNotCollected) {
  const RunOutcome outcome = shell("echo to-the-test-output; exit 0", StandardStreams::Inherited);
  EXPECT_TRUE(outcome.succeeded());
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
}  // namespace eovanti::gui
