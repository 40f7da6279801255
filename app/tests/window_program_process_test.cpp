// e-ovanti and its window program e-ovanti-gui, run as processes: driver mode maps none
// of the window's libraries; desktop mode becomes e-ovanti-gui in the same process, opens
// the window on a private Xvfb and ends with "GUI closed" and status 0 when the window is
// closed; without e-ovanti-gui beside it, desktop mode fails with its ERROR line and 1;
// e-ovanti-gui itself refuses driver mode.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "gui/tests/window/xvfb_display.hpp"
#include "tests/support/process/driver_process.hpp"

namespace eovanti::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDesktopStart = " INFO e_ovanti: Starting desktop mode (GUI only)";

// The files mapped into a running process.
std::set<std::string> mapped_files(pid_t pid) {
  std::set<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash != std::string::npos) files.insert(line.substr(slash));
  }
  return files;
}

std::string executable_of(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

TEST(WindowProgram, DriverModeMapsNoLibraryOfTheWindow) {
  EOVANTI_REQUIRE_LOOPBACK_SAAS();
  ProcessRun run(Env{{"MCF_MOCK", "true"}});
  ASSERT_TRUE(run.wait_ready()) << run.process().out() << run.process().err();
  const auto files = mapped_files(run.process().pid());
  bool has_tls = false;
  for (const auto& file : files) {
    const std::string name = fs::path(file).filename().string();
    has_tls = has_tls || name.rfind("libssl.so", 0) == 0;
    for (const char* window_library : {"libglfw", "libGL", "libOpenGL", "libX11", "libxcb", "libimgui", "libfreetype"}) {
      EXPECT_NE(name.rfind(window_library, 0), 0u) << "driver mode maps " << file;
    }
  }
  EXPECT_TRUE(has_tls) << "the maps were not read";
  EXPECT_EQ(fs::path(executable_of(run.process().pid())).filename(), "e-ovanti");
}

TEST(WindowProgram, DesktopModeWithoutTheWindowProgramBesideFailsWithStatusOne) {
  // e-ovanti alone in a directory: a hard link keeps its path there (a copy when the
  // link cannot be made).
  Sandbox sandbox;
  const fs::path alone = fs::path(sandbox.root()) / "bin";
  fs::create_directories(alone);
  std::error_code ec;
  fs::create_hard_link(e_ovanti_path(), alone / "e-ovanti", ec);
  if (ec) fs::copy_file(e_ovanti_path(), alone / "e-ovanti");
  auto environment = sandbox.base_environment();
  environment["GUI_DETACHED"] = "1";
  ChildProcess process((alone / "e-ovanti").string(), {}, environment, sandbox.work());
  const auto status = process.wait_exit(milliseconds(10000));
  ASSERT_TRUE(status.has_value()) << process.out();
  EXPECT_EQ(*status, 1);
  const std::vector<std::string> expected{
      kDesktopStart, "ERROR e_ovanti: GUI failed: e-ovanti-gui is missing from " + alone.string()};
  EXPECT_EQ(log_records(process.out()), expected) << process.out() << process.err();
}

TEST(WindowProgram, TheWindowProgramHasNoDriverMode) {
  Sandbox sandbox;
  const std::string window_program = (fs::path(e_ovanti_path()).parent_path() / "e-ovanti-gui").string();
  ChildProcess process(window_program, {"--driver-only"}, sandbox.base_environment(), sandbox.work());
  const auto status = process.wait_exit(milliseconds(10000));
  ASSERT_TRUE(status.has_value()) << process.out();
  EXPECT_EQ(*status, 1);
  const std::vector<std::string> expected{
      "ERROR e_ovanti: Driver mode is not part of e-ovanti-gui: run e-ovanti --driver-only"};
  EXPECT_EQ(log_records(process.out()), expected) << process.out() << process.err();
}

TEST(WindowProgram, DesktopModeOpensTheWindowInTheSameProcessAndClosesNormally) {
  gui::testing::XvfbDisplay xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.error();
  ProcessRun run(Env{{"DISPLAY", xvfb.display()}, {"GUI_DETACHED", "1"}}, {});
  ChildProcess& process = run.process();
  const std::string window_program = (fs::path(e_ovanti_path()).parent_path() / "e-ovanti-gui").string();

#ifdef EOVANTI_TEST_HAS_X11
  const bool opened = process.wait_until(
      [&] {
        const auto names = gui::testing::window_names(xvfb.display());
        return names && std::find(names->begin(), names->end(), "E-Ovanti Driver") != names->end();
      },
      milliseconds(30000));
  ASSERT_TRUE(opened) << process.out() << process.err();
  EXPECT_EQ(executable_of(process.pid()), window_program);
  ASSERT_TRUE(gui::testing::close_window(xvfb.display(), "E-Ovanti Driver"));
  const auto status = process.wait_exit(milliseconds(20000));
  ASSERT_TRUE(status.has_value()) << process.out() << process.err();
  EXPECT_EQ(*status, 0) << process.out() << process.err();
  const std::vector<std::string> expected{kDesktopStart, " INFO e_ovanti: GUI closed"};
  EXPECT_EQ(records_of(log_records(process.out()), {"e_ovanti"}), expected) << process.out();
#else
  // Without Xlib the window cannot be seen from here: the process has become the window
  // program and is still running once its start line is out.
  ASSERT_TRUE(process.wait_for_output("Starting desktop mode (GUI only)", milliseconds(10000))) << process.out();
  EXPECT_EQ(executable_of(process.pid()), window_program);
  EXPECT_TRUE(process.running()) << process.out() << process.err();
#endif
}

}  // namespace
}  // namespace eovanti::testing
