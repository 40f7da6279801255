#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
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

// The folders it makes are never writable by a group or others, as the service's loader
// requires of the folders above the agent's property list (~/Library is one of them);
// a stricter umask is followed; a folder that exists is left as it is.
TEST(AppDirs, FoldersItMakesAreWritableByTheirOwnerOnlyWhateverTheUmask) {
  struct Case {
    mode_t umask;
    fs::perms made;
  };
  const fs::perms owner_writes = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;
  const Case cases[] = {{002, owner_writes}, {0, owner_writes}, {022, owner_writes}, {077, fs::perms::owner_all}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.umask);
    TempDir tmp;
    ScopedEnv home("HOME", tmp.path());
    fs::create_directories(tmp / "Library");
    fs::permissions(tmp / "Library", fs::perms::owner_all | fs::perms::group_all);
    const mode_t saved = ::umask(c.umask);
    const fs::path dir = app_dirs();
    ::umask(saved);
    ASSERT_TRUE(fs::is_directory(dir));
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_EQ(mode(tmp / "Library"), fs::perms::owner_all | fs::perms::group_all);
    EXPECT_EQ(mode(tmp / "Library/Application Support"), c.made);
    EXPECT_EQ(mode(dir), c.made);
    // Made from nothing, ~/Library too.
    fs::remove_all(tmp / "Library");
    const mode_t saved_again = ::umask(c.umask);
    (void)app_dirs();
    ::umask(saved_again);
    EXPECT_EQ(mode(tmp / "Library"), c.made);
    EXPECT_EQ(mode(dir), c.made);
  }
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
