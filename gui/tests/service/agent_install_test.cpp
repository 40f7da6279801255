/*
 * Tests installing the driver as a per-user launchd agent. The install writes the property list
 * under the home's Library/LaunchAgents, stops any running agent, then loads the new one. Every
 * command runs against a scripted launchctl that records each call as "command|arg|arg". The cases
 * cover the exact XML with its escaping, writing over an old file, a failed stop, directory and
 * file errors, a non-UTF-8 executable path, permission bits under two umasks, and which driver an
 * upgraded window program names.
 */
#include "gui/service/agent_install.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gui/tests/service/scripted_launchctl.hpp"
#include "tests/support/process/child_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti::gui {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using ::testing::ElementsAre;
using testing::ScriptedLaunchctl;

// Members are initialised in declaration order, so launchctl exists before tools and plist are
// read from it.
class AgentInstallTest : public ::testing::Test {
 protected:
  ScriptedLaunchctl launchctl;
  ServiceTools tools = launchctl.tools();
  std::string plist = launchctl.plist_path();
};

TEST_F(AgentInstallTest, InstallWritesThePropertyListAndLoadsIt) {
  // The executable and the working directory contain &, < and >, so the expected text shows each
  // one escaped in the XML strings.
  tools.executable = "/opt/a&b<c/e-ovanti";
  const auto installed = install_service("/home/x/Library/Application Support/R&D <1>", {}, tools);
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_EQ(read_text(plist),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"\n"
            "  \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "    <key>Label</key>\n"
            "    <string>com.korvane.mcf-driver</string>\n"
            "    <key>ProgramArguments</key>\n"
            "    <array>\n"
            "        <string>/opt/a&amp;b&lt;c/e-ovanti</string>\n"
            "        <string>--driver-only</string>\n"
            "    </array>\n"
            "    <key>WorkingDirectory</key>\n"
            "    <string>/home/x/Library/Application Support/R&amp;D &lt;1&gt;</string>\n"
            "    <key>RunAtLoad</key>\n"
            "    <true/>\n"
            "    <key>KeepAlive</key>\n"
            "    <true/>\n"
            "    <key>StandardOutPath</key>\n"
            "    <string>/tmp/e-ovanti-driver.log</string>\n"
            "    <key>StandardErrorPath</key>\n"
            "    <string>/tmp/e-ovanti-driver.err</string>\n"
            "</dict>\n"
            "</plist>\n");
  // Nothing was installed (so nothing ran to read the state): no stop, then the load
  // (after the boot-out of a job that could have been left loaded).
  EXPECT_THAT(launchctl.calls(),
              ElementsAre("bootout|gui/501/com.korvane.mcf-driver", "bootstrap|gui/501|" + plist));
}

TEST_F(AgentInstallTest, InstallWritesOverAnOldPropertyList) {
  // The old list is made 10000 bytes longer than a fresh one. If the file were not truncated on
  // rewrite, its tail would survive and the exact comparison below would fail.
  launchctl.install_plist();
  std::ofstream(plist, std::ios::app) << std::string(10000, 'x');
  tools.executable = "/opt/e-ovanti/e-ovanti";
  ASSERT_TRUE(install_service("/w", {}, tools).has_value());
  EXPECT_EQ(read_text(plist), launch_agent_plist("/opt/e-ovanti/e-ovanti", "/w"));
}

TEST_F(AgentInstallTest, InstallStopsARunningAgentFirstAndGivesUpWhenTheStopFails) {
  launchctl.install_plist();
  // list answers with a PID, so the agent reads as running and the install must stop it first. All
  // three stop commands fail with code 3. The list read again still shows the job loaded, so the
  // stop is not confirmed.
  launchctl.answer("list", 0, "\"PID\" = 99;\n");
  for (const char* command : {"kill", "bootout", "unload"}) launchctl.answer(command, 3);
  tools.executable = "/opt/e-ovanti/e-ovanti";
  const auto failed = install_service("/w", {}, tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "launchctl n'a pas confirmé l'arrêt du processus");
  // The old property list is left as it was, because the install gives up before writing.
  EXPECT_EQ(read_text(plist), "<plist/>\n");
  // The stop's commands, then the state read again, and nothing after.
  const auto calls = launchctl.calls();
  // Only the tail is checked: unload is the last stop command, followed by exactly one list and no
  // bootstrap.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "unload|" + plist);
  EXPECT_EQ(calls.back(), "list|com.korvane.mcf-driver");
}

TEST_F(AgentInstallTest, InstallFailuresOfTheDirectoryAndTheFile) {
  tools.executable = "/opt/e-ovanti/e-ovanti";
  // Library is a regular file: the directory cannot be made.
  std::ofstream(launchctl.home() + "/Library") << "x";
  auto failed = install_service("/w", {}, tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error(), ::testing::StartsWith("Impossible de créer LaunchAgents : "));
  EXPECT_THAT(failed.error(), ::testing::EndsWith("(os error 20)"));

  // The property list's path is a directory: it cannot be written.
  fs::remove(launchctl.home() + "/Library");
  // With a directory at the property list's path, the folders exist but the write fails with "Is a
  // directory" (os error 21).
  fs::create_directories(plist);
  failed = install_service("/w", {}, tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Écriture plist : Is a directory (os error 21)");
  // Neither failure may go on to the bootstrap step.
  for (const auto& call : launchctl.calls()) EXPECT_EQ(call.rfind("bootstrap", 0), std::string::npos);
}

TEST_F(AgentInstallTest, InstallRefusesAnExecutablePathThatIsNotUtf8) {
  // This path is not valid UTF-8. The refusal comes before any launchctl call or file write.
  tools.executable = "/opt/\xff\xfe/e-ovanti";
  const auto failed = install_service("/w", {}, tools);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Chemin d'exécutable non valide");
  EXPECT_TRUE(launchctl.calls().empty());
  EXPECT_FALSE(fs::exists(plist));
}

TEST_F(AgentInstallTest, FoldersAndFileAreWritableByTheirOwnerOnlyWhateverTheUmask) {
  tools.executable = "/opt/e-ovanti/e-ovanti";
  // Only the permission bits are kept, so the file type does not enter the comparison.
  const auto mode = [](const std::string& path) { return fs::status(path).permissions() & fs::perms::all; };
  // 0755 is expected for both folders.
  const fs::perms folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
  // Under umask 0 the mask removes nothing, so the 0755 and 0644 modes checked below must come
  // from the install itself, not from the process mask.
  for (const mode_t mask : {mode_t{0}, mode_t{002}}) {
    SCOPED_TRACE(mask);
    std::error_code ignored;
    fs::remove_all(launchctl.home() + "/Library", ignored);
    // umask is process-wide. It is restored right after the two installs, before any ASSERT can
    // return early and leave it changed.
    const mode_t saved = ::umask(mask);
    const auto installed = install_service("/w", {}, tools);
    // An old property list that others could write is written over and closed to them.
    fs::permissions(plist, fs::perms::all);
    const auto updated = install_service("/w", {}, tools);
    ::umask(saved);
    ASSERT_TRUE(installed.has_value()) << installed.error();
    ASSERT_TRUE(updated.has_value()) << updated.error();
    EXPECT_EQ(mode(launchctl.home() + "/Library"), folder);
    EXPECT_EQ(mode(launchctl.home() + "/Library/LaunchAgents"), folder);
    // 0644 is expected: owner read-write, all others read-only.
    EXPECT_EQ(mode(plist), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  }
}

// An upgrade replaces the window program's file while it runs: the agent it installs
// afterwards still runs the driver installed beside it, not a name marked " (deleted)".
TEST(AgentInstallAfterUpgrade, ThePropertyListNamesTheInstalledDriver) {
  // The probe program is copied in as the window program beside a shell script that serves as the
  // driver. While the probe runs, its own file is replaced, and then the probe is told to
  // continue.
  eovanti::testing::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "home");
  const std::string window = dir / "bin/e-ovanti-gui";
  fs::copy_file(EOVANTI_AGENT_INSTALL_PROBE, window);
  std::ofstream(dir / "bin/e-ovanti") << "#!/bin/sh\n";
  // HOME points inside the temporary directory, so the property list lands there, and PATH is
  // fixed.
  eovanti::testing::ChildProcess probe(window, {dir / "go", "/bin/true"},
                                       {{"HOME", dir / "home"}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}}, dir.path());
  // The probe must first report ready, so that the file is replaced only once it is running.
  ASSERT_TRUE(probe.wait_for_output("ready\n", std::chrono::seconds(20))) << probe.err();
  fs::remove(window);
  fs::copy_file(EOVANTI_AGENT_INSTALL_PROBE, window);
  // On Linux, /proc/<pid>/exe ending in " (deleted)" confirms that the running image's file really
  // was replaced, so the case under test actually occurs.
  ASSERT_THAT(fs::read_symlink("/proc/" + std::to_string(probe.pid()) + "/exe").string(),
              ::testing::EndsWith(" (deleted)"));
  // Creating the go file lets the probe go on to install the agent.
  std::ofstream(dir / "go") << "";
  ASSERT_EQ(probe.wait_exit(std::chrono::seconds(20)), 0) << probe.out() << probe.err();
  const std::string text = read_text(dir / "home/Library/LaunchAgents/com.korvane.mcf-driver.plist");
  // The program argument, with its indentation, must be the driver beside the window program, not
  // a path taken from the deleted image.
  EXPECT_THAT(text, ::testing::HasSubstr("        <string>" + dir / "bin/e-ovanti" + "</string>\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("(deleted)")));
}

}  // namespace
}  // namespace eovanti::gui
