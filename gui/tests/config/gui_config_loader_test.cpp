#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gui/config/app_dirs.hpp"
#include "gui/config/gui_config_loader.hpp"
#include "gui/config/gui_config_save.hpp"
#include "gui/tests/config/scoped_env.hpp"
#include "gui/tests/config/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::file_mode;
using testing::read_file_bytes;
using testing::write_file_bytes;
using namespace std::chrono_literals;

std::vector<fs::path> backups(const fs::path& dir) { return testing::entries_starting_with(dir, "corrupt-"); }

// A temporary HOME and no MCF_COUNT in the environment.
class LoadGuiConfig : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  ScopedEnv count_env_{"MCF_COUNT", std::nullopt};
  fs::path dir_ = app_dirs();

  void write(const std::string& name, const std::string& content) {
    write_file_bytes(dir_ / name, content);
  }
  // Loads and returns the configuration, with what the load wrote on standard error.
  GuiConfig load(std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    GuiConfig config = load_gui_config();
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err != nullptr) *err = text;
    return config;
  }
};

TEST_F(LoadGuiConfig, WithoutAnyFileGivesTheDefaults) {
  std::string err;
  EXPECT_EQ(load(&err), GuiConfig{});
  EXPECT_EQ(err, "");
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));  // loading writes nothing
}

TEST_F(LoadGuiConfig, TextThatIsNotJsonIsCopiedBesideWithItsBytesAndMode) {
  write("config.json", "{");
  ::chmod((dir_ / "config.json").c_str(), 0640);
  std::string err;
  EXPECT_EQ(load(&err), GuiConfig{});
  const auto found = backups(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(std::regex_match(found[0].filename().string(), std::regex("corrupt-[0-9]{14}\\.json")));
  EXPECT_EQ(read_file_bytes(found[0]), "{");
  EXPECT_EQ(file_mode(found[0]), 0640u);
  EXPECT_EQ(err, "Configuration JSON invalide; copie conservée dans " + found[0].string() + "\n");
  EXPECT_EQ(read_file_bytes(dir_ / "config.json"), "{");

  // A later backup in the same second replaces the earlier one, mode included.
  write("config.json", "{} trailing");
  ::chmod((dir_ / "config.json").c_str(), 0600);
  EXPECT_EQ(load(&err), GuiConfig{});
  const auto again = backups(dir_);
  ASSERT_GE(again.size(), 1u);
  const fs::path latest = again.back();
  EXPECT_EQ(read_file_bytes(latest), "{} trailing");
  EXPECT_EQ(file_mode(latest), 0600u);
}

TEST_F(LoadGuiConfig, NestingOf128LevelsIsNoJsonWhile127IsAWrongShape) {
  write("config.json", std::string(127, '[') + std::string(127, ']'));
  std::string err;
  EXPECT_EQ(load(&err), GuiConfig{});
  EXPECT_EQ(err, "");
  EXPECT_TRUE(backups(dir_).empty());

  write("config.json", std::string(128, '[') + std::string(128, ']'));
  EXPECT_EQ(load(&err), GuiConfig{});
  EXPECT_NE(err, "");
  EXPECT_EQ(backups(dir_).size(), 1u);
}

TEST_F(LoadGuiConfig, UnusableFilesGiveTheDefaultsWithoutBackupOrMessage) {
  const std::string cases[] = {
      R"({"profiles":[{"driver_port":"38917"}]})",
      R"({"profiles":{}})",
      R"({"driver_port":-1})",
      "7",
      "null",
      "{\"profiles\":[{\"name\":\"caf\xe9\"}]}",  // Latin-1: not UTF-8
  };
  for (const std::string& text : cases) {
    write("config.json", text);
    std::string err;
    const GuiConfig config = load(&err);
    EXPECT_EQ(config, GuiConfig{}) << text;
    EXPECT_EQ(err, "") << text;
    EXPECT_TRUE(backups(dir_).empty()) << text;
  }
  // A directory in place of the file reads as absent.
  fs::remove(dir_ / "config.json");
  fs::create_directory(dir_ / "config.json");
  EXPECT_EQ(load(), GuiConfig{});
  EXPECT_TRUE(backups(dir_).empty());
}

// Anything but a regular file gives the defaults and a line, and never blocks: a FIFO
// named config.json with no writer would hold a plain open for ever.
TEST_F(LoadGuiConfig, AFileThatIsNotARegularFileGivesTheDefaultsAndALine) {
  const fs::path path = dir_ / "config.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::string err;
  auto loading = std::async(std::launch::async, [&] { return load(&err); });
  if (loading.wait_for(20s) != std::future_status::ready) {
    // Lets the blocked load go, so that the test ends.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    loading.wait();
    FAIL() << "loading a FIFO named config.json did not return";
  }
  EXPECT_EQ(loading.get(), GuiConfig{});
  EXPECT_EQ(err, "Configuration ignorée : " + path.string() + " n'est pas un fichier ordinaire\n");
  EXPECT_TRUE(backups(dir_).empty());

  fs::remove(path);
  fs::create_directory(path);
  EXPECT_EQ(load(&err), GuiConfig{});
  EXPECT_EQ(err, "Configuration ignorée : " + path.string() + " n'est pas un fichier ordinaire\n");
}

// A file past the size limit is set aside, even when it is JSON: moved, not copied, so
// the backup is the file itself (bytes and mode); one at the limit is read.
TEST_F(LoadGuiConfig, AFilePastTheSizeLimitIsMovedAsideWithItsBytesAndMode) {
  // A current-form configuration, padded with an ignored key to `size` bytes.
  const auto padded = [](std::size_t size) {
    const std::string head = R"({"profiles":[{"name":"Caisse"}],"ignored":")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  GuiConfig named;
  named.profiles.front().name = "Caisse";

  write("config.json", padded(kMaxGuiConfigBytes));
  std::string err;
  EXPECT_EQ(load(&err), named);
  EXPECT_EQ(err, "");

  const std::string large = padded(kMaxGuiConfigBytes + 1);
  write("config.json", large);
  ::chmod((dir_ / "config.json").c_str(), 0640);
  EXPECT_EQ(load(&err), GuiConfig{});
  const auto found = backups(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(std::regex_match(found[0].filename().string(), std::regex("corrupt-[0-9]{14}\\.json")));
  EXPECT_TRUE(read_file_bytes(found[0]) == large);
  EXPECT_EQ(file_mode(found[0]), 0640u);
  EXPECT_EQ(err, "Configuration JSON trop grande (plus de 262144 octets); fichier déplacé dans " + found[0].string() +
                     "\n");
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

// However many times the window starts, a file past the limit costs no disk beyond
// itself: the first start moves it aside, the next find no file and take the defaults
// silently, and the next save writes a config.json that loads.
TEST_F(LoadGuiConfig, AFilePastTheSizeLimitIsSetAsideOnceWhateverTheStarts) {
  const fs::path config = dir_ / "config.json";
  write("config.json", "");
  fs::resize_file(config, 64u << 20);  // sparse: 64 MiB that take no disk
  struct stat original {};
  ASSERT_EQ(::stat(config.c_str(), &original), 0);

  std::string first;
  EXPECT_EQ(load(&first), GuiConfig{});
  for (int start = 2; start <= 3; ++start) {
    std::string err;
    EXPECT_EQ(load(&err), GuiConfig{});
    EXPECT_EQ(err, "") << "start " << start;
  }
  const auto found = backups(dir_);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(first, "Configuration JSON trop grande (plus de 262144 octets); fichier déplacé dans " + found[0].string() +
                       "\n");
  struct stat kept {};
  ASSERT_EQ(::stat(found[0].c_str(), &kept), 0);
  EXPECT_EQ(kept.st_ino, original.st_ino) << "the file itself, not a copy";
  EXPECT_EQ(kept.st_size, 64 << 20);
  EXPECT_EQ(kept.st_blocks, original.st_blocks);

  GuiConfig named;
  named.profiles.front().name = "Caisse";
  ASSERT_TRUE(save_gui_config(named));
  EXPECT_EQ(load(), named);
  EXPECT_EQ(backups(dir_).size(), 1u);
}

// A file that cannot be moved (a folder holds the backup's name) stays where it is, the
// line says why, and the defaults are used all the same.
TEST_F(LoadGuiConfig, AFilePastTheSizeLimitThatCannotBeMovedStays) {
  // The backup's name holds the second of the load: folders for this second and the
  // next ones, each with an entry, so that no rename can replace them.
  const auto now = std::chrono::system_clock::now();
  for (int s = 0; s < 30; ++s) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    const fs::path folder = dir_ / ("corrupt-" + std::string(stamp) + ".json");
    fs::create_directories(folder / "entry");
  }
  const fs::path config = dir_ / "config.json";
  write("config.json", std::string(kMaxGuiConfigBytes + 1, ' '));
  std::string err;
  EXPECT_EQ(load(&err), GuiConfig{});
  EXPECT_TRUE(err.starts_with("Configuration JSON trop grande (plus de 262144 octets); " + config.string() +
                              " n'a pas pu être déplacé : "))
      << err;
  EXPECT_EQ(fs::file_size(config), kMaxGuiConfigBytes + 1);
}

TEST_F(LoadGuiConfig, ProfilesAreCompletedAndBlankNamesNumbered) {
  write("config.json", R"({"mcf_count":3,"profiles":[{"name":""},{},{"name":"   "},{"name":" Caisse "}]})");
  const GuiConfig config = load();
  EXPECT_EQ(config.mcf_count, 3u);  // kept here, refused by the save
  EXPECT_EQ(config.capacity, 1u);
  ASSERT_EQ(config.profiles.size(), 4u);
  EXPECT_EQ(config.profiles[0].name, "MCF 1");
  EXPECT_EQ(config.profiles[1].name, "MCF 1");  // no "name" key: the default name
  EXPECT_EQ(config.profiles[2].name, "MCF 3");
  EXPECT_EQ(config.profiles[3].name, " Caisse ");

  write("config.json", R"({"profiles":[]})");
  EXPECT_EQ(load(), GuiConfig{});

  write("config.json", R"({"device_port":"/dev/ttyUSB0","name":"ignored"})");
  GuiConfig legacy;
  legacy.profiles[0].device_port = "/dev/ttyUSB0";
  EXPECT_EQ(load(), legacy);
}

TEST_F(LoadGuiConfig, ActiveCountComesFromTheEnvironmentThenFromDotEnv) {
  write("config.json", R"({"mcf_count":1,"profiles":[{}]})");
  write(".env", "MCF_COUNT='3'\n");
  {
    ScopedEnv count("MCF_COUNT", " 2 ");
    EXPECT_EQ(load().mcf_count, 2u);  // .env is not read
  }
  {
    ScopedEnv count("MCF_COUNT", "deux");
    EXPECT_EQ(load().mcf_count, 3u);
  }
  {
    ScopedEnv count("MCF_COUNT", "caf\xe9");  // not UTF-8: as if unset
    EXPECT_EQ(load().mcf_count, 3u);
  }
  write(".env", "MCF_COUNT=\xff\nMCF_COUNT=4\n");  // not UTF-8 as a whole: not read
  EXPECT_EQ(load().mcf_count, 1u);
  fs::remove(dir_ / ".env");
  EXPECT_EQ(load().mcf_count, 1u);
}

TEST(ActiveProfileCountText, DigitsWithAnOptionalPlus) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"1", 1}, {"+1", 1}, {"007", 7}, {"0", 0}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt}, {"1 2", std::nullopt},
      {" 1", std::nullopt}, {"1a", std::nullopt}, {"0x1", std::nullopt}, {"١", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_active_profile_count(text), expected) << text;
}

TEST(ActiveProfileCountText, DotEnvLines) {
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"MCF_COUNT=2", 2},
      {"MCF_COUNT=x\nMCF_COUNT=5\n", 5},
      {"  MCF_COUNT  =  +1  \n", 1},
      {"MCF1_MCF_COUNT=5", std::nullopt},
      {"export MCF_COUNT=5", std::nullopt},
      {"mcf_count=5", std::nullopt},
      {"# MCF_COUNT=5\nMCF_COUNT", std::nullopt},
      {"MCF_COUNT=\"'3'\"", 3},
      {"MCF_COUNT=\" 3\"", std::nullopt},
      {"A=1\r\nMCF_COUNT=6\r\n", 6},
      {"MCF_COUNT=1=2\nMCF_COUNT=8", 8},
      {"MCF_COUNT=9\nMCF_COUNT=4", 9},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(mcf_count_from_env_text(text), expected) << text;
}

}  // namespace
}  // namespace eovanti
