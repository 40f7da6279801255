#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "gui/config/app_dirs.hpp"
#include "gui/tests/config/scoped_env.hpp"
#include "tests/support/private_mounts.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kUnderHome = "Library/Application Support/com.korvane.mcf-driver";

TEST(AppDirs, UnderHomeAndCreatedOnEveryCall) {
  TempDir tmp;
  ScopedEnv home("HOME", tmp.path());
  const fs::path expected = fs::path(tmp.path()) / kUnderHome;
  EXPECT_EQ(app_dirs(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  fs::remove_all(tmp / "Library");
  EXPECT_EQ(app_dirs(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
}

TEST(AppDirs, WithoutHomeTheUserDatabaseGivesTheHomeDirectory) {
  const struct passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] == '\0') {
    GTEST_SKIP() << "this user has no home directory in the user database";
  }
  const std::string home_dir = entry->pw_dir;
  if (!fs::is_directory(home_dir) || fs::equivalent(home_dir, "/")) {
    GTEST_SKIP() << "this user's home directory cannot be replaced for the test";
  }
  // The call creates the directory: in an empty folder mounted over the real home for
  // this test alone, so that the real one is neither read nor written.
  if (const auto error = testing::mount_private_tmpfs(home_dir, {}, testing::UserNamespace::Allowed)) {
    GTEST_SKIP() << "the home directory cannot be replaced for the test: " << *error;
  }
  const fs::path expected = fs::path(home_dir) / kUnderHome;
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(app_dirs(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
  fs::remove_all(fs::path(home_dir) / "Library");
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app_dirs(), expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
}

TEST(AppDirs, AnUncreatableDirectoryIsStillReturned) {
  TempDir tmp;
  const std::string file = tmp / "file";
  { std::ofstream(file) << "x"; }
  ScopedEnv home("HOME", file);
  EXPECT_EQ(app_dirs(), fs::path(file) / kUnderHome);
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace eovanti
