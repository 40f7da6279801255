/*
 * Tests how environment files fill a MapEnvironment. The dotenv reader stops at the first
 * malformed line. The application-file line parser skips bad lines and goes on. Other tests cover
 * the upward search for the working directory's .env and the combined fill. Within a file the
 * first definition of a key wins, and a variable already set is not replaced. The combined fill
 * reads the working-directory file before the application-directory file, so the former wins on
 * keys both define.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/config/env_files.hpp"
#include "driver/config/environment.hpp"
#include "driver/tests/config/temp_tree.hpp"

namespace eovanti {
namespace {

using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// A table row: a label for failure messages, the file text, and the expected value of each listed
// variable after reading.
struct ReaderCase {
  std::string_view what;
  std::string text;
  Vars expected;  // nullopt: the variable stays unset
};

// Only the listed keys are checked, so a row can also require that a key stays unset by giving
// nullopt.
void check(const MapEnvironment& env, const ReaderCase& c) {
  for (const auto& [key, value] : c.expected) {
    EXPECT_EQ(env.get(key), value) << c.what << " / " << key;
  }
}

TEST(DotenvReader, ReadsTheUsualSyntax) {
  // Where reading stops, the values set before the bad line remain: in the invalid UTF-8 row A is
  // 1 while B and C stay unset. A NUL only drops its own line. The std::string length of 9 keeps
  // the NUL and the text after it, which a plain C-string literal would cut.
  const ReaderCase cases[] = {
      {"plain", "A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
      {"export prefix and blanks around =", "export A = 1 \nexport\tB=2", {{"A", "1"}, {"B", "2"}}},
      {"key named export", "export=yes", {{"export", "yes"}}},
      {"comments and blank lines", "# note\n\n   # indented note\nA=1\n", {{"A", "1"}, {"# note", std::nullopt}}},
      {"double quotes", "A=\"a b \"\nB=\"\"", {{"A", "a b "}, {"B", ""}}},
      {"single quotes keep #", "A='a # b'", {{"A", "a # b"}}},
      {"comment after a quoted value", "A=\"x\" # note\nB='y'#n", {{"A", "x"}, {"B", "y"}}},
      {"unquoted value keeps #", "A=a # b", {{"A", "a # b"}}},
      {"quote inside a quoted value", "A=\"/tmp/a\"b.sqlite3\"", {{"A", "/tmp/a\"b.sqlite3"}}},
      {"no escapes and no substitution", "A=\"C:\\new\\$HOME\"\nB=${A}", {{"A", "C:\\new\\$HOME"}, {"B", "${A}"}}},
      {"empty value", "A=\nB=   ", {{"A", ""}, {"B", ""}}},
      {"CRLF line ends", "A=1\r\nB=\"2\"\r\n", {{"A", "1"}, {"B", "2"}}},
      {"byte order mark", "\xEF\xBB\xBF" "A=1", {{"A", "1"}}},
      {"dotted key", "a.b_C=1", {{"a.b_C", "1"}}},
      {"first value wins", "A=1\nA=2", {{"A", "1"}}},
      {"line without = ends the reading", "A=1\nnot a line\nB=2", {{"A", "1"}, {"B", std::nullopt}}},
      {"unterminated quote ends the reading", "A=\"open\nB=2", {{"A", std::nullopt}, {"B", std::nullopt}}},
      {"text after closing quote ends the reading", "A='x' y\nB=2", {{"A", std::nullopt}, {"B", std::nullopt}}},
      {"key starting with a digit ends the reading", "1A=x\nB=2", {{"1A", std::nullopt}, {"B", std::nullopt}}},
      {"blank inside the key ends the reading", "A B=x\nC=2", {{"A B", std::nullopt}, {"C", std::nullopt}}},
      {"invalid UTF-8 ends the reading", "A=1\nB=\xFF\nC=3", {{"A", "1"}, {"B", std::nullopt}, {"C", std::nullopt}}},
      {"NUL in a value is skipped", std::string("A=x\0y\nB=2", 9), {{"A", std::nullopt}, {"B", "2"}}},
  };
  for (const ReaderCase& c : cases) {
    MapEnvironment env;
    // Each row starts from an empty environment, so values cannot leak between rows.
    fill_env_from_dotenv_text(env, c.text);
    check(env, c);
  }
}

TEST(DotenvReader, OnlyFillsUnsetVariables) {
  // B holds a byte that is not valid UTF-8, so the file's value replaces it.
  MapEnvironment env(EnvVars{{"A", "env"}, {"B", "\xFF"}});
  fill_env_from_dotenv_text(env, "A=file\nB=file\nC=file");
  EXPECT_EQ(env.get("A"), "env");
  EXPECT_EQ(env.get("B"), "file");  // a value that is not valid text counts as none
  EXPECT_EQ(env.get("C"), "file");
}

TEST(AppEnvLineParser, FollowsTheLineRules) {
  // This parser has no export prefix and no quote-closing rule, unlike the dotenv reader. One pair
  // of matching outer quotes is removed, and anything else stays verbatim. A bad line is skipped
  // rather than ending the read, but invalid UTF-8 anywhere voids the whole file.
  const ReaderCase cases[] = {
      {"single quotes removed, inner blanks kept", "NAME='  a b  '", {{"NAME", "  a b  "}}},
      {"double quotes removed once", "NAME=\"\"x\"\"", {{"NAME", "\"x\""}}},
      {"mismatched quotes kept", "NAME=\"a b'", {{"NAME", "\"a b'"}}},
      {"lone quote kept", "NAME=\"", {{"NAME", "\""}}},
      {"empty quotes", "NAME=''", {{"NAME", ""}}},
      {"# inside a value kept", "NAME=a # b", {{"NAME", "a # b"}}},
      {"first value wins", "NAME=first\nNAME=second", {{"NAME", "first"}}},
      {"key and value trimmed", "  NAME \t=  v  ", {{"NAME", "v"}}},
      {"split at the first =", "A=b=c", {{"A", "b=c"}}},
      {"export is part of the key", "export FOO=1", {{"export FOO", "1"}, {"FOO", std::nullopt}}},
      {"bad lines skipped, reading goes on", "no equals\n=x\n# A=0\nA=1", {{"A", "1"}, {"# A", std::nullopt}}},
      {"CRLF line ends", "A=1\r\nB='2'\r\n", {{"A", "1"}, {"B", "2"}}},
      {"Unicode white space trimmed", "\xC2\xA0" "A=1\xE3\x80\x80", {{"A", "1"}}},
      {"no escapes", "A=\"C:\\new\"", {{"A", "C:\\new"}}},
      {"invalid UTF-8 ignores the whole file", "A=1\nB=\xFF", {{"A", std::nullopt}, {"B", std::nullopt}}},
      {"NUL line skipped, reading goes on", std::string("A=x\0y\nB=2", 9), {{"A", std::nullopt}, {"B", "2"}}},
  };
  for (const ReaderCase& c : cases) {
    MapEnvironment env;
    fill_env_from_app_env_text(env, c.text);
    check(env, c);
  }
}

TEST(AppEnvLineParser, OnlyFillsUnsetVariables) {
  MapEnvironment env(EnvVars{{"A", "env"}});
  fill_env_from_app_env_text(env, "A=file\nB=file");
  EXPECT_EQ(env.get("A"), "env");
  EXPECT_EQ(env.get("B"), "file");
}

TEST(WorkingDirEnvFile, NearestRegularFileUpward) {
  TempTree tree;
  tree.write(".env", "ROOT=1");
  // The search starts at the deepest directory and walks up to the nearest .env, here the one at
  // the tree root.
  const auto deep = tree.dir("a/b/c");
  EXPECT_EQ(find_working_dir_env_file(deep), tree.root() / ".env");

  tree.write("a/.env", "A=1");
  // A closer file moves the result down to it, and starting in the directory that holds the file
  // finds it there.
  EXPECT_EQ(find_working_dir_env_file(deep), tree.root() / "a/.env");
  EXPECT_EQ(find_working_dir_env_file(tree.root() / "a"), tree.root() / "a/.env");

  // A directory named .env is not the file; the search goes on upward.
  tree.dir("a/b/c/.env");
  EXPECT_EQ(find_working_dir_env_file(deep), tree.root() / "a/.env");
}

TEST(EnvFiles, ReadingSkipsWhatIsNotARegularFile) {
  TempTree tree;
  EXPECT_EQ(read_env_file(tree.root() / "missing"), std::nullopt);
  EXPECT_EQ(read_env_file(tree.dir("dir")), std::nullopt);
  EXPECT_EQ(read_env_file(tree.write("f", "A=1")), "A=1");
}

TEST(EnvFiles, AppDirUnderHome) {
  EXPECT_EQ(driver_app_dir(MapEnvironment{}), std::nullopt);
  // The application directory is a fixed path under HOME; a trailing slash on HOME does not double
  // the separator, and no HOME gives nullopt.
  EXPECT_EQ(driver_app_dir(MapEnvironment(EnvVars{{"HOME", "/Users/ana"}})),
            "/Users/ana/Library/Application Support/com.korvane.mcf-driver");
  EXPECT_EQ(driver_app_dir(MapEnvironment(EnvVars{{"HOME", "/Users/ana/"}})),
            "/Users/ana/Library/Application Support/com.korvane.mcf-driver");
}

TEST(EnvFiles, WorkingDirFileThenAppDirFileNeverOverride) {
  TempTree tree;
  // The broken line ends the dotenv read, so DRIVER_API_KEY below it never comes from this file
  // and the application file supplies it.
  tree.write(".env",
             "DEVICE_PORT=from-cwd\n"
             "DRIVER_HOST=cwd-host\n"
             "BROKEN LINE\n"
             "DRIVER_API_KEY=after-broken-line\n");
  tree.write(kAppEnvUnderHome,
             "DRIVER_HOST=app-host\n"
             "NAME='App name'\n"
             "DRIVER_API_KEY=from-app\n");
  // DEVICE_PORT is already set, so neither file changes it; the working directory is two levels
  // down, so the .env at the tree root is found by the upward search.
  MapEnvironment env(EnvVars{{"HOME", (tree.root() / "home").string()}, {"DEVICE_PORT", "from-env"}},
                     tree.dir("work/sub").string());
  fill_env_from_env_files(env);
  EXPECT_EQ(env.get("DEVICE_PORT"), "from-env");
  // Both files define DRIVER_HOST; the working-directory file is read first and the application
  // file does not override it.
  EXPECT_EQ(env.get("DRIVER_HOST"), "cwd-host");
  // The single quotes in the application file are stripped by that file's own line parser.
  EXPECT_EQ(env.get("NAME"), "App name");
  EXPECT_EQ(env.get("DRIVER_API_KEY"), "from-app");
}

TEST(EnvFiles, MissingPiecesAreSkippedSilently) {
  TempTree tree;
  // The application file's path exists as a directory, so reading it yields nothing and no error
  // is raised.
  tree.dir("home/Library/Application Support/com.korvane.mcf-driver/.env");  // a directory, not a file
  MapEnvironment env(EnvVars{{"HOME", (tree.root() / "home").string()}});
  fill_env_from_env_files(env);  // no working directory, unreadable app file
  EXPECT_EQ(env.get("NAME"), std::nullopt);

  // An environment without HOME and with a working directory that does not exist fills nothing
  // either.
  MapEnvironment no_home({}, (tree.root() / "does/not/exist").string());
  fill_env_from_env_files(no_home);
  EXPECT_EQ(no_home.get("NAME"), std::nullopt);
}

}  // namespace
}  // namespace eovanti
