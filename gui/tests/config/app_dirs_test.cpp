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
  const fs::path expected = fs::path(entry->pw_dir) / kUnderHome;
  // The call creates the directory in the real home: remove afterwards what it added.
  std::vector<fs::path> missing;
  for (fs::path p = expected; !p.empty() && p != p.parent_path() && !fs::exists(p); p = p.parent_path()) {
    missing.push_back(p);
  }
  struct Cleanup {
    std::vector<fs::path>& dirs;
    ~Cleanup() {
      std::error_code ignored;
      for (const fs::path& d : dirs) fs::remove(d, ignored);  // innermost first; only empty ones
    }
  } cleanup{missing};
  {
    ScopedEnv home("HOME", "");
    EXPECT_EQ(app_dirs(), expected);
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(app_dirs(), expected);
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
