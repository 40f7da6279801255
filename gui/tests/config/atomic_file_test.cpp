/*
 * Checks that write_file_atomically creates missing folders, replaces files whole with exactly the
 * given bytes and mode 0600, and reports failures as the system's text. After each scenario the
 * target's folder must hold no leftover temporary, found by the helper below. Temporary names are
 * checked for form and an increasing counter, and four concurrent writers must leave one writer's
 * content intact.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui/config/atomic_file.hpp"
#include "gui/tests/config/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::file_mode;
using testing::read_file_bytes;
using testing::write_file_bytes;

// Temporaries are recognised by the "tmp-" prefix that the naming test shows.
std::vector<fs::path> temporaries(const fs::path& dir) { return testing::entries_starting_with(dir, "tmp-"); }

TEST(AtomicFile, CreatesMissingDirectoriesThenTheFileWithMode0600) {
  TempDir tmp;
  // Three missing folder levels, all created by the write.
  const fs::path target = fs::path(tmp.path()) / "a" / "b" / "c" / ".env";
  ASSERT_TRUE(write_file_atomically(target, "A=1\n"));
  EXPECT_EQ(read_file_bytes(target), "A=1\n");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_TRUE(temporaries(target.parent_path()).empty());
}

TEST(AtomicFile, ReplacesAnOldFileWholeAndNarrowsItsMode) {
  TempDir tmp;
  const fs::path target = fs::path(tmp.path()) / "config.json";
  // Longer than the new content, so a leftover tail would show in the read.
  write_file_bytes(target, "old content that is longer than the new one");
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomically(target, "{}"));
  EXPECT_EQ(read_file_bytes(target), "{}");
  EXPECT_EQ(file_mode(target), 0600u);

  // An empty content gives an empty file.
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);

  // Bytes of every value, NUL included, come back unchanged.
  std::string bytes;
  // 10240 bytes: every value 0 to 255 forty times over, NUL included.
  for (int i = 0; i < 256 * 40; ++i) bytes.push_back(static_cast<char>(i % 256));
  ASSERT_TRUE(write_file_atomically(target, bytes));
  EXPECT_EQ(read_file_bytes(target), bytes);
  EXPECT_TRUE(temporaries(tmp.path()).empty());
}

TEST(AtomicFile, FailuresGiveTheSystemTextAndLeaveNoTemporary) {
  TempDir tmp;
  // The target's name is taken by a directory: the rename fails.
  const fs::path dir_target = fs::path(tmp.path()) / "taken";
  fs::create_directory(dir_target);
  write_file_bytes(dir_target / "inside", "kept");
  // A directory cannot be replaced; it and its contents stay as they were.
  auto r = write_file_atomically(dir_target, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(dir_target / "inside"), "kept");
  EXPECT_TRUE(temporaries(tmp.path()).empty());

  // A parent that is a regular file cannot be created (this also holds for root).
  const fs::path file = fs::path(tmp.path()) / "plain";
  write_file_bytes(file, "plain");
  // Creating "sub" inside a regular file fails.
  r = write_file_atomically(file / "sub" / ".env", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  // Here the parent is the regular file itself, so making it as a folder reports that the name
  // exists.
  r = write_file_atomically(file / ".env", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file_bytes(file), "plain");

  using namespace std::string_literals;
  // A path with an embedded NUL cannot be handed to the system; the error comes before any file is
  // made.
  r = write_file_atomically(fs::path(tmp.path()) / "a\0b"s, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file name contained an unexpected NUL byte");
  EXPECT_TRUE(temporaries(tmp.path()).empty());
}

TEST(AtomicFile, TemporaryNamesHoldPidTimeAndAnIncreasingCounter) {
  const auto first = atomic_temporary_path("/some/dir/.env");
  const auto second = atomic_temporary_path("/some/dir/.env");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->parent_path(), fs::path("/some/dir"));
  // Process id, then a time field of at least 19 digits, then the counter.
  const std::regex form("tmp-" + std::to_string(::getpid()) + "-([0-9]{19,})-([0-9]+)");
  std::smatch a, b;
  const std::string a_name = first->filename().string(), b_name = second->filename().string();
  ASSERT_TRUE(std::regex_match(a_name, a, form)) << a_name;
  ASSERT_TRUE(std::regex_match(b_name, b, form)) << b_name;
  // Two calls in a row from one thread: the counter rises by exactly one.
  EXPECT_EQ(std::stoull(b[2].str()), std::stoull(a[2].str()) + 1);
  // A bare file name gives an empty parent, so the temporary is relative to the current directory
  // too.
  EXPECT_EQ(atomic_temporary_path("x.env")->parent_path(), fs::path());
}

TEST(AtomicFile, ConcurrentWritersEachLeaveACompleteFile) {
  TempDir tmp;
  const fs::path target = fs::path(tmp.path()) / ".env";
  std::vector<std::string> contents;
  // Lengths 10000 to 10003 of letters a to d, so a mixed or truncated final file matches no
  // writer.
  for (int t = 0; t < 4; ++t) contents.push_back(std::string(10000 + t, static_cast<char>('a' + t)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(write_file_atomically(target, contents[t]));
    });
  }
  for (auto& th : threads) th.join();
  const std::string final_content = read_file_bytes(target);
  // The survivor must equal one writer's content whole.
  EXPECT_NE(std::find(contents.begin(), contents.end(), final_content), contents.end());
  EXPECT_TRUE(temporaries(tmp.path()).empty());
}

}  // namespace
}  // namespace eovanti
