/*
 * Tests the textual path helpers behind the journal location and the resolution of a configured
 * path. journal_path_with_extension picks the SQLite file name, path_parent, path_file_name and
 * same_path_components split paths into components, and resolve_journal_path makes a path absolute
 * against a working directory, resolving symbolic links on disk. The working directory is passed
 * as an expected value, so tests can give a fixed directory or an error; the one-argument form
 * uses the process's own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/operations/journal_path.hpp"
#include "driver/tests/operations/journal_test_support.hpp"

namespace eovanti {
namespace {

using journal_test::TempDir;

struct ExtensionCase {
  std::string in;
  std::string out;
};

// A name ending in db, sqlite or sqlite3, in any letter case, keeps it. Any other last extension
// is replaced, so "a.tar.gz" gives "a.tar.sqlite3", and a name without one gets ".sqlite3"
// appended. A leading dot does not start an extension (".journal"), and a dot in a directory does
// not count ("a.b/c").
TEST(JournalPathWithExtension, Table) {
  const ExtensionCase cases[] = {
      {"operations.json", "operations.sqlite3"},
      {"journal", "journal.sqlite3"},
      {"data/OPS.DB", "data/OPS.DB"},
      {"x.db", "x.db"},
      {"x.Sqlite", "x.Sqlite"},
      {"x.SQLITE3", "x.SQLITE3"},
      {"a.tar.gz", "a.tar.sqlite3"},
      {".journal", ".journal.sqlite3"},
      {"a.", "a.sqlite3"},
      {"...", "...sqlite3"},
      {"a.b/c", "a.b/c.sqlite3"},
      {"/abs/ops.json", "/abs/ops.sqlite3"},
      {"x.\xff", "x.sqlite3"},
      {"x.d\xc3\xa9", "x.sqlite3"},
      // Trailing separators and "." components belong to no name; the name before them
      // takes the extension and what follows it goes.
      {"dir/", "dir.sqlite3"},
      {"a/.", "a.sqlite3"},
      {"a/b.json//", "a/b.sqlite3"},
      {"a/b.json/./", "a/b.sqlite3"},
      {"x.db/", "x.db/"},
      // No file name: unchanged.
      {"..", ".."},
      {"a/..", "a/.."},
      {"/", "/"},
      {"//", "//"},
      {"", ""},
      {".", "."},
      {"./", "./"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(journal_path_with_extension(c.in), c.out) << "input: " << c.in;
  }
}

// path_parent drops the last component together with the repeated separators before it; the root
// and the empty path have no parent, while a bare name has the empty parent. same_path_components
// ignores "." and repeated or trailing separators, but an absolute path never equals a relative
// one.
TEST(JournalPathComponents, ParentAndFileName) {
  EXPECT_EQ(path_parent("a/b/ops.json"), std::optional<std::string_view>("a/b"));
  EXPECT_EQ(path_parent("ops.json"), std::optional<std::string_view>(""));
  EXPECT_EQ(path_parent("/ops.json"), std::optional<std::string_view>("/"));
  EXPECT_EQ(path_parent("a//b/"), std::optional<std::string_view>("a"));
  EXPECT_EQ(path_parent("/"), std::nullopt);
  EXPECT_EQ(path_parent(""), std::nullopt);
  EXPECT_EQ(path_file_name("a/b/"), std::optional<std::string_view>("b"));
  EXPECT_EQ(path_file_name("a/.."), std::nullopt);
  EXPECT_TRUE(same_path_components("a//b/./c/", "a/b/c"));
  EXPECT_FALSE(same_path_components("a/b", "/a/b"));
  EXPECT_FALSE(same_path_components("ops.json", "ops.sqlite3"));
}

struct ResolveCase {
  std::string configured;
  std::string expected;  // relative to the temp dir unless absolute; "!" prefix: error text
};

// The temp dir holds real/sub, a symbolic link named link to it, and a regular file named file.
TEST(ResolveJournalPath, AgainstAWorkingDirectory) {
  TempDir tmp;
  const std::string& d = tmp.path();
  std::filesystem::create_directories(d + "/real/sub");
  std::filesystem::create_directory_symlink(d + "/real/sub", d + "/link");
  journal_test::write_file(d + "/file", "x");

  // ".." above the root stays at the root, so "/../../" followed by the temp dir without its
  // leading slash gives the temp dir back. A component that does not exist, such as "missing", is
  // still cancelled by the ".." after it.
  const ResolveCase cases[] = {
      {"a/b/../c.json", d + "/a/c.sqlite3"},
      {"./c.json", d + "/c.sqlite3"},
      {"c.sqlite3", d + "/c.sqlite3"},
      {"real//sub/./ops.DB", d + "/real/sub/ops.DB"},
      // The symbolic link is resolved before ".." applies: ".." leaves its target.
      {"link/ops.json", d + "/real/sub/ops.sqlite3"},
      {"link/../ops.json", d + "/real/ops.sqlite3"},
      {"/../../" + d.substr(1) + "/x.db", d + "/x.db"},
      {"missing/../../x.json", std::filesystem::path(d).parent_path().string() + "/x.sqlite3"},
      {"dir/", d + "/dir.sqlite3"},
      // A regular file where a directory is expected.
      {"file/ops.json", "!Journal inaccessible : Not a directory (os error 20)"},
      {std::string("a\0b.json", 8), "!Journal inaccessible : file name contained an unexpected NUL byte"},
      {"\xff.json", d + "/\xef\xbf\xbd.sqlite3"},
  };
  for (const auto& c : cases) {
    // The temp dir is given as the working directory, so each relative case resolves against it.
    const auto got = resolve_journal_path(c.configured, std::expected<std::string, std::string>(d));
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(got.has_value()) << c.configured;
      EXPECT_EQ(got.error(), c.expected.substr(1)) << c.configured;
    } else {
      ASSERT_TRUE(got.has_value()) << c.configured << ": " << got.error();
      EXPECT_EQ(*got, c.expected) << c.configured;
    }
  }
}

TEST(ResolveJournalPath, UnreadableWorkingDirectory) {
  // A relative path needs the working directory, so that directory's error comes back unchanged.
  const std::expected<std::string, std::string> no_wd = std::unexpected(std::string("No such file or directory (os error 2)"));
  EXPECT_EQ(resolve_journal_path("ops.json", no_wd), std::unexpected(std::string("No such file or directory (os error 2)")));
  // An absolute path does not need it.
  EXPECT_EQ(resolve_journal_path("/nonexistent-eovanti/ops.json", no_wd), "/nonexistent-eovanti/ops.sqlite3");
}

TEST(ResolveJournalPath, UsesTheProcessWorkingDirectory) {
  TempDir tmp;
  char* old = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  // The one-argument form reads the process's working directory, set to the temp dir just before.
  const auto got = resolve_journal_path("sub/../ops.json");
  ASSERT_EQ(::chdir(old), 0);
  std::free(old);
  EXPECT_EQ(got, tmp.path() + "/ops.sqlite3");
}

// Two spellings of one file resolve to one text, so the result can stand for the file's identity;
// the second pair sets a ".." through a missing directory against an absolute spelling.
TEST(ResolveJournalPath, TwoSpellingsOfOneFileGiveOneText) {
  TempDir tmp;
  const std::expected<std::string, std::string> wd(tmp.path());
  EXPECT_EQ(resolve_journal_path("./c.json", wd), resolve_journal_path("c.sqlite3", wd));
  EXPECT_EQ(resolve_journal_path("x/../c", wd), resolve_journal_path(tmp.path() + "/c.json", wd));
  EXPECT_NE(resolve_journal_path("c.json", wd), resolve_journal_path("d.json", wd));
}

}  // namespace
}  // namespace eovanti
