/*
 * Tests the save path of the window's configuration. validate_gui_config judges a GuiConfig and
 * returns the first error text. gui_env_text and write_profile_env turn the active profiles into
 * .env lines, and save_gui_config validates, then writes .env and then config.json under
 * app_dirs(). The .env text is fed to the driver's two readers and on to load_env_config and
 * validate_profiles, so that what the window saves is what the driver starts with. File tests run
 * under a temporary HOME set through ScopedEnv, with the size limit kMaxGuiConfigBytes shared with
 * the loader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/config/env_files.hpp"
#include "driver/config/profile_config.hpp"
#include "driver/startup/profile_validation.hpp"
#include "gui/config/app_dirs.hpp"
#include "gui/config/gui_config_json.hpp"
#include "gui/config/gui_config_loader.hpp"
#include "gui/config/gui_config_save.hpp"
#include "gui/tests/config/golden_files.hpp"
#include "gui/tests/config/scoped_env.hpp"
#include "gui/tests/config/test_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace eovanti {
namespace {

namespace fs = std::filesystem;
using testing::file_mode;
using testing::read_file_bytes;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file_bytes;

// what labels a failing row in the output; change edits a fresh default configuration before it is
// judged.
struct Case {
  std::string_view what;
  std::function<void(GuiConfig&)> change;
  std::string_view error;  // empty: the configuration passes
};

// Each row starts from its own default GuiConfig, so no change leaks into the next row. A row that
// should fail but passes shows "(passed)" in place of an error text, so EXPECT_EQ prints the
// mismatch; a row that should pass but fails prints its error.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    GuiConfig config;
    c.change(config);
    const auto r = validate_gui_config(config);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
    } else {
      EXPECT_EQ(r ? std::string("(passed)") : r.error(), c.error) << c.what;
    }
  }
}

// A default GuiConfig holds one profile, so front() is valid on it; a row that clears the profiles
// must not call this.
McfProfileConfig& first(GuiConfig& c) { return c.profiles.front(); }

TEST(SaveValidation, RootAndDeviceChecks) {
  // The rows pin the order and the rules. Capacity is judged before mcf_count: capacity 0 with
  // count 2 gives the capacity error. Any count other than 1 is refused. DTR and device kind match
  // after trimming and ignoring case, though the error quotes the kind untrimmed. Both timeouts
  // are inclusive ranges, 100 to 30000 and 500 to 30000.
  check({
      {"default", [](GuiConfig&) {}, ""},
      {"capacity 2", [](GuiConfig& c) { c.capacity = 2; }, "La capacité MCF est fixée à 1 dans cette édition"},
      {"capacity before count", [](GuiConfig& c) { c.capacity = 0; c.mcf_count = 2; },
       "La capacité MCF est fixée à 1 dans cette édition"},
      {"mcf_count 2", [](GuiConfig& c) { c.mcf_count = 2; },
       "Nombre d'appareils actifs invalide : 2. La capacité maximale de cette édition est 1."},
      {"mcf_count 0", [](GuiConfig& c) { c.mcf_count = 0; },
       "Nombre d'appareils actifs invalide : 0. La capacité maximale de cette édition est 1."},
      {"no profile", [](GuiConfig& c) { c.profiles.clear(); }, "La configuration doit contenir 1 profils MCF"},
      {"DTR capitalised with blanks", [](GuiConfig& c) { first(c).device_dtr = "  Auto "; }, ""},
      {"DTR TRUE", [](GuiConfig& c) { first(c).device_dtr = "TRUE"; }, ""},
      {"DTR yes", [](GuiConfig& c) { first(c).device_dtr = "yes"; }, "MCF 1 : DEVICE_DTR : utilisez auto, true ou false"},
      {"DTR empty", [](GuiConfig& c) { first(c).device_dtr = ""; }, "MCF 1 : DEVICE_DTR : utilisez auto, true ou false"},
      {"write 99", [](GuiConfig& c) { first(c).device_write_timeout_ms = 99; },
       "MCF 1 : DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"},
      {"write 100", [](GuiConfig& c) { first(c).device_write_timeout_ms = 100; }, ""},
      {"write 30000", [](GuiConfig& c) { first(c).device_write_timeout_ms = 30000; }, ""},
      {"write 30001", [](GuiConfig& c) { first(c).device_write_timeout_ms = 30001; },
       "MCF 1 : DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"},
      {"detect 499", [](GuiConfig& c) { first(c).device_auto_detect_timeout_ms = 499; },
       "MCF 1 : DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"},
      {"detect 500", [](GuiConfig& c) { first(c).device_auto_detect_timeout_ms = 500; }, ""},
      {"detect 30000", [](GuiConfig& c) { first(c).device_auto_detect_timeout_ms = 30000; }, ""},
      {"detect 30001", [](GuiConfig& c) { first(c).device_auto_detect_timeout_ms = 30001; },
       "MCF 1 : DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"},
      {"kind AUTO", [](GuiConfig& c) { first(c).device_kind = " AUTO "; }, ""},
      {"kind KX450", [](GuiConfig& c) { first(c).device_kind = "KX450"; }, ""},
      {"kind Datamega", [](GuiConfig& c) { first(c).device_kind = "Datamega"; }, ""},
      {"kind fis_nano", [](GuiConfig& c) { first(c).device_kind = "fis_nano"; }, ""},
      {"kind unknown", [](GuiConfig& c) { first(c).device_kind = " epson "; },
       "MCF 1 : appareil ' epson ' inconnu (utilisez auto ou un module du catalogue)"},
      {"kind empty", [](GuiConfig& c) { first(c).device_kind = ""; },
       "MCF 1 : appareil '' inconnu (utilisez auto ou un module du catalogue)"},
      {"a port of blanks", [](GuiConfig& c) { first(c).device_port = "   "; }, ""},
      {"inactive profiles are not checked", [](GuiConfig& c) {
         // With mcf_count 1 the second profile is inactive, so its bad DTR and port 0 are never
         // judged and the configuration passes.
         c.profiles.resize(2);
         c.profiles[1].device_dtr = "yes";
         c.profiles[1].driver_port = 0;
       }, ""},
  });
}

TEST(SaveValidation, HttpListenerChecks) {
  // Port 0 and a blank host both give the same "obligatoires" text. Off loopback a token is
  // required unless allow_unauthenticated_remote is set, and a token of blanks counts as none.
  // Loopback covers localhost in any case, ::1 with or without brackets, and an address starting
  // with 127. CORS origins are split on commas with blank pieces skipped, and each piece needs a
  // lowercase http or https scheme.
  check({
      {"port 0", [](GuiConfig& c) { first(c).driver_port = 0; }, "MCF 1 : adresse et port HTTP obligatoires"},
      {"host of blanks", [](GuiConfig& c) { first(c).driver_host = "   "; }, "MCF 1 : adresse et port HTTP obligatoires"},
      {"0.0.0.0 without token", [](GuiConfig& c) { first(c).driver_host = "0.0.0.0"; },
       "MCF 1 : un jeton HTTP est obligatoire hors localhost"},
      {"0.0.0.0 with a token of blanks", [](GuiConfig& c) {
         first(c).driver_host = "0.0.0.0";
         first(c).http_api_token = "  ";
       }, "MCF 1 : un jeton HTTP est obligatoire hors localhost"},
      {"0.0.0.0 with a token", [](GuiConfig& c) {
         first(c).driver_host = "0.0.0.0";
         first(c).http_api_token = "t";
       }, ""},
      {"0.0.0.0 allowed without token", [](GuiConfig& c) {
         first(c).driver_host = "0.0.0.0";
         first(c).allow_unauthenticated_remote = true;
       }, ""},
      {"a LAN address", [](GuiConfig& c) { first(c).driver_host = "192.168.1.10"; },
       "MCF 1 : un jeton HTTP est obligatoire hors localhost"},
      {"localhost", [](GuiConfig& c) { first(c).driver_host = "localhost"; }, ""},
      {"LOCALHOST", [](GuiConfig& c) { first(c).driver_host = "LOCALHOST"; }, ""},
      {"[::1]", [](GuiConfig& c) { first(c).driver_host = "[::1]"; }, ""},
      {"::1", [](GuiConfig& c) { first(c).driver_host = "::1"; }, ""},
      {"127.4.5.6", [](GuiConfig& c) { first(c).driver_host = "127.4.5.6"; }, ""},
      {"CORS with an empty piece", [](GuiConfig& c) { first(c).cors_origins = "https://a.example,, http://b.example "; }, ""},
      {"CORS of blanks and commas", [](GuiConfig& c) { first(c).cors_origins = " , "; }, ""},
      {"CORS in capitals", [](GuiConfig& c) { first(c).cors_origins = "HTTP://a.example"; }, "MCF 1 : origine CORS invalide"},
      {"CORS other scheme", [](GuiConfig& c) { first(c).cors_origins = "https://a.example,ftp://b"; },
       "MCF 1 : origine CORS invalide"},
      {"CORS without scheme", [](GuiConfig& c) { first(c).cors_origins = "a.example"; }, "MCF 1 : origine CORS invalide"},
  });
}

// The window polls the saved host with the token: a host that could carry a path, a
// query, a user or a port of its own is refused, as are blanks the driver would listen
// with. Host names (letters, digits, "-", ".", "_") and IPv6 addresses, with or without
// brackets, pass.
TEST(SaveValidation, TheHttpHostIsAHostNameOrAnAddress) {
  const std::string_view invalid = "MCF 1 : adresse HTTP invalide (nom d'hôte ou adresse IP attendu)";
  // Each row also sets a token and a nonzero port, so neither the token rule nor the port rule can
  // be what refuses it; only the shape of the host is judged.
  const auto host = [](std::string text) {
    return [text](GuiConfig& c) {
      first(c).driver_host = text;
      first(c).http_api_token = "s3cret";
      first(c).driver_port = 40999;
    };
  };
  // Brackets pass only once and only around an IPv6 address. A zone suffix, a port, any blank and
  // any byte outside ASCII are refused.
  check({
      {"a path", host("127.0.0.1/x"), invalid},
      {"a query", host("127.0.0.1?x"), invalid},
      {"a fragment", host("127.0.0.1#x"), invalid},
      {"a user", host("u@127.0.0.1"), invalid},
      {"a port", host("127.0.0.1:80"), invalid},
      {"an IPv4 address in brackets", host("[127.0.0.1]"), invalid},
      {"an address in two pairs of brackets", host("[[::1]]"), invalid},
      {"an IPv6 zone", host("fe80::1%eth0"), invalid},
      {"a blank inside", host("caisse principale"), invalid},
      {"blanks around", host(" 127.0.0.1 "), invalid},
      {"a letter outside ASCII", host("h\xC3\xB4te"), invalid},
      {"a backslash", host("a\\b"), invalid},
      {"a host name", host("caisse-1.local"), ""},
      {"an underscore", host("poste_2"), ""},
      {"an IPv4 address", host("192.168.1.10"), ""},
      {"an IPv6 address", host("fe80::1"), ""},
      {"an IPv6 address in brackets", host("[fe80::1]"), ""},
      {"the IPv6 loopback in brackets", host("[::1]"), ""},
      {"the unspecified IPv6 address", host("::"), ""},
  });
}

TEST(SaveValidation, ALineBreakInAnyTextWrittenToDotEnvIsRefused) {
  using Field = std::string McfProfileConfig::*;
  // Each listed field is written to .env; the key is the name the error text must give for that
  // field.
  const std::pair<std::string_view, Field> fields[] = {
      {"name", &McfProfileConfig::name},
      {"device_port", &McfProfileConfig::device_port},
      {"operation_journal_file", &McfProfileConfig::operation_journal_file},
      {"driver_host", &McfProfileConfig::driver_host},
      {"cors_origins", &McfProfileConfig::cors_origins},
      {"http_api_token", &McfProfileConfig::http_api_token},
      {"api_key", &McfProfileConfig::api_key},
      {"device_kind", &McfProfileConfig::device_kind},
      {"device_vid", &McfProfileConfig::device_vid},
      {"device_pid", &McfProfileConfig::device_pid},
      {"device_parity", &McfProfileConfig::device_parity},
      {"device_flow_control", &McfProfileConfig::device_flow_control},
      {"device_dtr", &McfProfileConfig::device_dtr},
      {"datamega_client_type_format", &McfProfileConfig::datamega_client_type_format},
      {"datamega_tax_map", &McfProfileConfig::datamega_tax_map},
  };
  for (const auto& [key, field] : fields) {
    // A lone CR is refused as well as LF.
    for (std::string_view brk : {"\n", "\r"}) {
      GuiConfig config;
      std::string& text = first(config).*field;
      text = (text.empty() ? std::string("http://x") : text) + std::string(brk);
      const auto r = validate_gui_config(config);
      ASSERT_FALSE(r) << key;
      EXPECT_EQ(r.error(), "MCF 1 : " + std::string(key) + " ne peut pas contenir de retour à la ligne") << key;
    }
    // A second setting smuggled behind a line break is refused, by this check or an
    // earlier one.
    GuiConfig config;
    first(config).*field += "\nDRIVER_API_TOKEN=x";
    EXPECT_FALSE(validate_gui_config(config)) << key;
  }
  // The fields that stay in config.json may hold one.
  GuiConfig config;
  // These two stay in config.json, where JSON escaping carries the break, so no line check applies
  // to them.
  first(config).wss_url = "wss://x\n";
  first(config).driver_mode = "local\r\n";
  EXPECT_TRUE(validate_gui_config(config));
  // The first field in order is named.
  first(config).api_key = "a\nb";
  first(config).name = "a\rb";
  EXPECT_EQ(validate_gui_config(config).error(), "MCF 1 : name ne peut pas contenir de retour à la ligne");
}

TEST(SaveValidation, JournalPathIsResolved) {
  TempDir tmp;
  write_file_bytes(tmp / "file", "x");
  // A journal path of blanks counts as no journal and passes.
  check({
      {"journal", [&](GuiConfig& c) { first(c).operation_journal_file = tmp / "j.sqlite3"; }, ""},
      {"journal of blanks", [](GuiConfig& c) { first(c).operation_journal_file = "   "; }, ""},
  });
  GuiConfig config;
  // The leading blank is trimmed before the path is resolved: the error is the OS one for a
  // directory under a regular file, errno 20 (ENOTDIR) on Linux, not a blank-path message.
  first(config).operation_journal_file = " " + (tmp / "file/sub/j.sqlite3");
  EXPECT_EQ(validate_gui_config(config).error(), "Journal inaccessible : Not a directory (os error 20)");
}

TEST(DotEnvText, DefaultConfigurationGives37Lines) {
  const std::string text = gui_env_text(GuiConfig{});
  EXPECT_EQ(text, testing::kDefaultEnv);
  // 37 newlines with a newline as the last character fix the line count and make the file end with
  // a line break.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 37);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(gui_env_text(testing::configured_gui_config()), testing::kConfiguredEnv);
}

TEST(DotEnvText, ValuesAreWrittenSoTheyReadBackAsStored) {
  McfProfileConfig p;
  p.device_port = "   ";
  p.operation_journal_file = "/tmp/a\"b.sqlite3";
  p.cors_origins = "  ";
  p.http_api_token = " ";
  p.api_key = " k ";
  p.name = " Caisse ";
  p.datamega_tax_map = R"("A:T" # B:R)";
  std::vector<std::string> lines;
  // Appends this profile's lines to the vector, with the prefix before each key.
  write_profile_env(lines, "MCF7_", p);
  const auto has = [&](std::string_view line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // Blanks at either end are kept by putting the value between double quotes.
  EXPECT_TRUE(has("MCF7_NAME=\" Caisse \""));
  EXPECT_TRUE(has("MCF7_DEVICE_PORT=\"   \""));
  // An inner double quote stays as it is inside the double quotes, without escaping.
  EXPECT_TRUE(has("MCF7_OPERATION_JOURNAL_FILE=\"/tmp/a\"b.sqlite3\""));
  EXPECT_TRUE(has("MCF7_DRIVER_API_KEY=\" k \""));
  // A value that opens with a double quote and holds " #" goes between single quotes instead.
  EXPECT_TRUE(has(R"(MCF7_DATAMEGA_TAX_MAP='"A:T" # B:R')"));
  EXPECT_TRUE(has("MCF7_DEVICE_KIND=auto"));  // nothing to protect: as it stands
  EXPECT_EQ(lines.size(), 21u);  // no CORS and no token line: both blank
  // profile_message numbers profiles from 1 for the user: index 0 reads "MCF 1" and index 4 reads
  // "MCF 5".
  EXPECT_EQ(profile_message(0, "x"), "MCF 1 : x");
  EXPECT_EQ(profile_message(4, "y"), "MCF 5 : y");

  // A journal path whose double quote would open a comment for the working-directory
  // reader stands between single quotes.
  p.operation_journal_file = "/tmp/a\" #b.sqlite3";
  lines.clear();
  // An empty prefix gives the bare keys. has holds lines by reference, so it sees the cleared and
  // refilled vector.
  write_profile_env(lines, "", p);
  EXPECT_TRUE(has("OPERATION_JOURNAL_FILE='/tmp/a\" #b.sqlite3'"));
}

// The values of one saved profile as each of the driver's two .env readers gives them
// back, under the profile's key and under the bare key.
struct ReadBack {
  // Filled by fill_env_from_dotenv_text; app_dir is filled by fill_env_from_app_env_text.
  MapEnvironment working_dir;
  MapEnvironment app_dir;

  // Both readers get the same gui_env_text output, so any difference between them comes from their
  // parsing alone.
  explicit ReadBack(const GuiConfig& config) {
    const std::string text = gui_env_text(config);
    fill_env_from_dotenv_text(working_dir, text);
    fill_env_from_app_env_text(app_dir, text);
  }
  // What both readers hold for the key, when they agree; "<differ>" when they do not.
  std::optional<std::string> both(const std::string& key) const {
    // raw gives a pointer to the stored text, or null when the key is absent.
    const std::string* a = working_dir.raw(key);
    const std::string* b = app_dir.raw(key);
    // A key held by only one reader, or held with different texts, gives the marker, so an
    // EXPECT_EQ against the typed value fails and shows why.
    if ((a == nullptr) != (b == nullptr) || (a != nullptr && *a != *b)) return "<differ>";
    if (a == nullptr) return std::nullopt;
    return *a;
  }
};

// Awkward texts in the fields the save does not otherwise judge: each either comes back
// byte for byte from both readers, under both keys, or is refused at save.
TEST(DotEnvText, AwkwardValuesReadBackAsTypedByBothReadersOrAreRefused) {
  using Field = std::string McfProfileConfig::*;
  struct FieldCase {
    std::string_view json_key;
    std::string env_key;
    Field field;
  };
  // Each field is written to .env under MCF1_ plus env_key and under the bare env_key; json_key is
  // the name the error text gives.
  const FieldCase fields[] = {
      {"name", "NAME", &McfProfileConfig::name},
      {"device_port", "DEVICE_PORT", &McfProfileConfig::device_port},
      {"device_vid", "DEVICE_VID", &McfProfileConfig::device_vid},
      {"datamega_tax_map", "DATAMEGA_TAX_MAP", &McfProfileConfig::datamega_tax_map},
      {"api_key", "DRIVER_API_KEY", &McfProfileConfig::api_key},
  };
  // Texts that play on quotes, comments, "=", shell expansion, backslashes, blanks and non-ASCII
  // text. Each must pass validation and come back unchanged from both readers under both keys.
  const std::vector<std::string> round_trip{
      R"(" Caisse 1 ")", R"("x" # y)", R"("abc")", "'/dev/ttyACM0'", R"("")", R"("  ")", R"('')", "  ", " lead",
      "trail ", "\t tab \t", "a=b=c", "=", "$HOME ${PATH} $(id) `id`", R"(C:\dev\tty\)", R"(\"x\")", R"(\)", "#start",
      "x # y", "x #", "'", "\"", "'x\"", "\"x'", R"("a" # 'b')", R"('a' #b)", R"(a'b"c)", R"(" #x)",
      "\xE2\x80\xA8x\xE2\x80\xA8", "\xE2\x80\xA8", "\xC2\xA0nbsp\xC2\xA0", "\xEF\xBB\xBF" "bom", "export X=1",
      "Caf\xC3\xA9",
  };
  for (const FieldCase& f : fields) {
    for (const std::string& value : round_trip) {
      GuiConfig config;
      first(config).*f.field = value;
      const auto valid = validate_gui_config(config);
      // A refused value here means the save blocks a text the driver could read back, so the rest
      // of the loop is skipped.
      ASSERT_TRUE(valid) << f.json_key << " [" << value << "]: " << valid.error();
      const ReadBack read(config);
      EXPECT_EQ(read.both("MCF1_" + f.env_key), value) << f.json_key << " [" << value << "]";
      EXPECT_EQ(read.both(f.env_key), value) << f.json_key << " [" << value << "]";
      EXPECT_EQ(read.both("DRIVER_HOST"), "127.0.0.1");  // the lines after it are read too
    }
    // Three kinds stay refused for every field: a NUL byte; a text holding both quote kinds with a
    // # after a double quote, which the reason says the driver cannot read back as is; and bytes
    // that are not UTF-8.
    const std::pair<std::string, std::string> refused[] = {
        {std::string("a\0b", 3), "ne peut pas contenir de caractère nul"},
        {R"("#a'#b)", "ne peut pas être relu tel quel par le driver (guillemet suivi de « # »)"},
        {"caf\xE9", "n'est pas un texte UTF-8 valide"},
    };
    for (const auto& [value, reason] : refused) {
      GuiConfig config;
      first(config).*f.field = value;
      const auto r = validate_gui_config(config);
      ASSERT_FALSE(r) << f.json_key << " [" << value << "]";
      // Error texts take the form "MCF 1 : " plus the JSON key, a space and the reason.
      EXPECT_EQ(r.error(), "MCF 1 : " + std::string(f.json_key) + " " + reason);
    }
  }
}

// What the window shows and polls with is what the driver runs with: the name, the port
// and the token as typed, the token judged as the driver reads it.
TEST(DotEnvText, TheDriverRunsWithTheTypedNamePortAndToken) {
  // Accepts any journal path unchanged, so validate_profiles judges everything but the journal.
  const JournalPathResolver any_journal = [](const std::string& path) -> std::expected<std::string, std::string> {
    return path;
  };
  struct Case {
    std::string host, name, port, token;
  };
  // Names, ports and tokens with quotes, blanks and # that the driver must receive exactly as
  // typed, both on loopback and off it.
  const Case cases[] = {
      {"127.0.0.1", R"(" Caisse 1 ")", "'/dev/ttyACM0'", R"("abc")"},
      {"127.0.0.1", R"("x" # y)", "/dev/ttyUSB0", R"("  ")"},
      {"0.0.0.0", "Caisse", "COM3", R"("")"},
      {"0.0.0.0", "Caisse", " /dev/ttyS0 ", " s3cret "},
  };
  for (const Case& c : cases) {
    GuiConfig config;
    first(config).driver_host = c.host;
    first(config).name = c.name;
    first(config).device_port = c.port;
    first(config).http_api_token = c.token;
    ASSERT_TRUE(validate_gui_config(config)) << c.token;
    ReadBack read(config);
    // The driver's own loader runs on each reader's result, so each .env dialect must give exactly
    // one profile equal to what was typed.
    for (MapEnvironment* env : {&read.working_dir, &read.app_dir}) {
      const std::vector<DriverProfileConfig> profiles = load_env_config(*env);
      ASSERT_EQ(profiles.size(), 1u);
      EXPECT_EQ(profiles[0].name, c.name);
      EXPECT_EQ(profiles[0].device_port, c.port);
      EXPECT_EQ(profiles[0].http_api_token, c.token);
      // The driver starts: a token the save let through off loopback is one it accepts.
      EXPECT_EQ(validate_profiles(profiles, 1, any_journal), std::nullopt) << c.token;
    }
  }
  // Where the driver reads no token, neither does the save: a token of blanks is refused
  // off loopback.
  GuiConfig blanks;
  first(blanks).driver_host = "0.0.0.0";
  first(blanks).http_api_token = "   ";
  EXPECT_EQ(validate_gui_config(blanks).error(), "MCF 1 : un jeton HTTP est obligatoire hors localhost");
  // gui_env_text leaves out a blank token, so neither reader finds DRIVER_API_TOKEN.
  EXPECT_EQ(ReadBack(blanks).both("DRIVER_API_TOKEN"), std::nullopt);
}

// A token no request can carry would make the driver answer 401 to everything, the
// window's own poll included: the save refuses it, saying which characters a token may
// hold, and the driver refuses the same tokens at start; the two agree on every row.
TEST(DotEnvText, ATokenNoRequestCanCarryIsRefusedByTheSaveAndByTheDriver) {
  const std::string refused =
      "MCF 1 : le jeton HTTP ne peut contenir que des caractères ASCII visibles (lettres sans accent, chiffres, "
      "ponctuation), des espaces et des tabulations";
  const JournalPathResolver any_journal = [](const std::string& path) -> std::expected<std::string, std::string> {
    return path;
  };
  // Each row holds a token and whether both the save and the driver must accept it. Every row runs
  // on loopback and off it, which shows the character rule does not depend on the host.
  const std::pair<std::string, bool> tokens[] = {
      {"s\xC3\xA9" "curit\xC3\xA9", false},      // letters with an accent
      {"abc\xC2\xA0" "def", false},             // a no-break space inside
      {"abc\x7F", false},                       // DEL
      {"\xE2\x80\x8B" "abc", false},            // a zero-width space, no white space to trim
      {"\xC2\xA0s3cret\xC2\xA0", true},          // no-break spaces around: trimmed as the driver does
      {" mon jeton\tsecret ", true},
      {"!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", true},
  };
  for (const auto& [token, accepted] : tokens) {
    for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
      GuiConfig config;
      first(config).driver_host = host;
      first(config).http_api_token = token;
      const auto saved = validate_gui_config(config);
      EXPECT_EQ(saved ? std::string("(passed)") : saved.error(), accepted ? "(passed)" : refused)
          << "[" << token << "] on " << host;

      // The driver, given the .env that such a save would write.
      ReadBack read(config);
      for (MapEnvironment* env : {&read.working_dir, &read.app_dir}) {
        const std::vector<DriverProfileConfig> profiles = load_env_config(*env);
        ASSERT_EQ(profiles.size(), 1u);
        // The readers keep the blanks around the token; trimming happens only in the driver's
        // validation.
        EXPECT_EQ(profiles[0].http_api_token, token);
        const std::optional<std::string> started = validate_profiles(profiles, 1, any_journal);
        EXPECT_EQ(!started.has_value(), accepted) << "[" << token << "] on " << host << ": " << started.value_or("");
      }
    }
  }
}

TEST(DotEnvText, TheDriverReadsBackTheSavedSettings) {
  MapEnvironment env;  // no HOME and no working directory: no file is read
  // Only the application-directory reader is used here.
  fill_env_from_app_env_text(env, gui_env_text(testing::configured_gui_config()));
  const std::vector<DriverProfileConfig> profiles = load_env_config(env);
  ASSERT_EQ(profiles.size(), 1u);
  const DriverProfileConfig& d = profiles[0];
  EXPECT_EQ(d.name, "Caisse");
  // The device kind text from the configured golden configuration becomes the enum value.
  EXPECT_EQ(d.device_kind, DeviceKind::Korvane);
  EXPECT_EQ(d.device_port, "/dev/ttyACM0");
  EXPECT_EQ(d.device_baud, 9600u);
  EXPECT_EQ(d.operation_journal_file, "/tmp/j.sqlite3");
  EXPECT_EQ(d.driver_host, "0.0.0.0");
  EXPECT_EQ(d.driver_port, 40000);
  // The driver splits the comma-separated CORS text into a list.
  EXPECT_EQ(d.cors_origins, (std::vector<std::string>{"https://a.example", "http://b.example"}));
  EXPECT_EQ(d.http_api_token, "s3cret");
  EXPECT_TRUE(d.allow_unauthenticated_remote);
  EXPECT_EQ(d.api_key, "key-1");
  EXPECT_FALSE(d.mcf_mock);  // simulation is not written to .env
}

// A temporary HOME for the saves.
class SaveGuiConfig : public ::testing::Test {
 protected:
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path()};
  // Computed after HOME is replaced, because members initialise in declaration order; declared
  // above home_env_, it would point the saves at the real home.
  fs::path dir_ = app_dirs();
};

TEST_F(SaveGuiConfig, WritesDotEnvAndConfigJsonWithMode0600) {
  ASSERT_TRUE(save_gui_config(GuiConfig{}));
  EXPECT_EQ(read_file_bytes(dir_ / ".env"), testing::kDefaultEnv);
  EXPECT_EQ(read_file_bytes(dir_ / "config.json"), testing::kDefaultConfigJson);
  // Both files are created with mode 0600, so only the owner can read the tokens and keys they
  // hold.
  EXPECT_EQ(file_mode(dir_ / ".env"), 0600u);
  EXPECT_EQ(file_mode(dir_ / "config.json"), 0600u);

  GuiConfig configured = testing::configured_gui_config();
  configured.profiles.push_back(McfProfileConfig{});
  configured.profiles.back().name = "Réserve";
  const GuiConfig before = configured;
  ASSERT_TRUE(save_gui_config(configured));
  // Saving leaves the caller's configuration unchanged.
  EXPECT_EQ(configured, before);
  EXPECT_EQ(read_file_bytes(dir_ / ".env"), testing::kConfiguredEnv);  // the inactive profile stays out
  // config.json keeps every profile, the inactive one included.
  EXPECT_EQ(read_file_bytes(dir_ / "config.json"), gui_config_to_json(configured));
  // A successful save leaves no temporary file starting with tmp-.
  EXPECT_EQ(std::vector<fs::path>(), testing::entries_starting_with(dir_, "tmp-"));
}

TEST_F(SaveGuiConfig, ARefusedConfigurationWritesNothing) {
  GuiConfig config;
  config.mcf_count = 2;
  // Validation runs before any write, so neither file appears.
  ASSERT_FALSE(save_gui_config(config));
  EXPECT_FALSE(fs::exists(dir_ / ".env"));
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));
}

// A config.json the save writes is one the window reads back, equal: up to the size the
// window reads; past it, the save refuses with the sizes and writes neither file, be it
// for a long text or for many profiles.
TEST_F(SaveGuiConfig, AtTheSizeTheWindowReadsItLoadsBackEqualPastItNothingIsWritten) {
  // The configuration whose config.json is `size` bytes long, by the length of its name.
  const auto of_size = [](std::size_t size) {
    GuiConfig config;
    first(config).name.clear();
    // The JSON length with an empty name is measured first, then the name is filled to the
    // remainder. 'n' needs no escape, so each character adds exactly one byte and the text is
    // exactly size bytes.
    first(config).name.assign(size - gui_config_to_json(config).size(), 'n');
    return config;
  };
  const GuiConfig at_limit = of_size(kMaxGuiConfigBytes);
  ASSERT_EQ(gui_config_to_json(at_limit).size(), kMaxGuiConfigBytes);
  ASSERT_TRUE(save_gui_config(at_limit));
  {
    // So that no MCF_COUNT from the test's environment overrides the saved count.
    ScopedEnv no_count("MCF_COUNT", std::nullopt);
    EXPECT_EQ(load_gui_config(), at_limit);
  }
  const std::string env = read_file_bytes(dir_ / ".env");
  const std::string json = read_file_bytes(dir_ / "config.json");

  // One byte over the limit is refused, with both sizes in the message.
  const auto r = save_gui_config(of_size(kMaxGuiConfigBytes + 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "Configuration trop grande : config.json ferait 262145 octets, plus que les 262144 octets que la fenêtre "
            "peut relire. Raccourcissez les textes des profils.");
  EXPECT_EQ(read_file_bytes(dir_ / ".env"), env);
  // Compared with == rather than EXPECT_EQ, so a failure does not print a text of some 256 KB.
  // Both files are unchanged byte for byte, so nothing was partly written.
  EXPECT_TRUE(read_file_bytes(dir_ / "config.json") == json);
}

// 330 empty profiles make a config.json of about 1 KB that loads; written out whole, as
// every save writes the inactive profiles too, they would be past the size the window
// reads. The save refuses, says where they are, and writes neither file.
TEST_F(SaveGuiConfig, ManyInactiveProfilesPastTheSizeAreRefusedAndNothingIsWritten) {
  // Cleared so that the count comes from the file, 1, which leaves 329 profiles inactive.
  ScopedEnv no_count("MCF_COUNT", std::nullopt);
  std::string text = R"({"mcf_count":1,"profiles":[{})";
  // 330 profiles of "{}" stay under 1100 bytes here, yet their written form goes past the limit,
  // as the refusal below shows.
  for (int i = 1; i < 330; ++i) text += ",{}";
  text += "]}";
  write_file_bytes(dir_ / "config.json", text);
  ASSERT_LT(text.size(), 1100u);
  const GuiConfig loaded = load_gui_config();
  ASSERT_EQ(loaded.profiles.size(), 330u);
  // The configuration itself is valid because inactive profiles are not checked, so only the size
  // stops the save.
  ASSERT_TRUE(validate_gui_config(loaded));

  const auto r = save_gui_config(loaded);
  ASSERT_FALSE(r);
  // The message gives the size the text would have, names the file, and counts the inactive
  // profiles: 330 minus the one active profile is 329.
  EXPECT_EQ(r.error(), "Configuration trop grande : config.json ferait " +
                           std::to_string(gui_config_to_json(loaded).size()) +
                           " octets, plus que les 262144 octets que la fenêtre peut relire. Raccourcissez les textes "
                           "des profils ou retirez de " +
                           (dir_ / "config.json").string() + " les 329 profils inactifs.");
  // .env is not created either, because the size is judged before any write.
  EXPECT_FALSE(fs::exists(dir_ / ".env"));
  EXPECT_EQ(read_file_bytes(dir_ / "config.json"), text);
  // The untouched file still loads to the same configuration.
  EXPECT_EQ(load_gui_config(), loaded);
}

TEST_F(SaveGuiConfig, AFailedDotEnvKeepsBothFilesAndAFailedConfigJsonKeepsTheNewDotEnv) {
  write_file_bytes(dir_ / "config.json", "old config");
  // A directory named .env makes the first write fail. config.json is written after it, so it
  // keeps its old bytes.
  fs::create_directory(dir_ / ".env");
  auto r = save_gui_config(GuiConfig{});
  ASSERT_FALSE(r);
  // The error is the OS text with its number; 21 is EISDIR on Linux.
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(dir_ / "config.json"), "old config");

  fs::remove(dir_ / ".env");
  fs::remove(dir_ / "config.json");
  // Now .env writes and config.json fails: the new .env is kept, with no rollback.
  fs::create_directory(dir_ / "config.json");
  r = save_gui_config(GuiConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file_bytes(dir_ / ".env"), testing::kDefaultEnv);
  // No temporary tmp- file is left behind after the failed write.
  EXPECT_EQ(std::vector<fs::path>(), testing::entries_starting_with(dir_, "tmp-"));
}

TEST(SaveGuiConfigDirectory, AnApplicationDirectoryThatCannotBeMadeGivesTheSystemText) {
  TempDir tmp;
  write_file_bytes(tmp / "home", "a regular file");
  // HOME is a regular file, so the application directory cannot be made under it. The save reports
  // ENOTDIR as the OS text and leaves the file untouched.
  ScopedEnv home("HOME", tmp / "home");
  const auto r = save_gui_config(GuiConfig{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a directory (os error 20)");
  EXPECT_EQ(read_file_bytes(tmp / "home"), "a regular file");
}

}  // namespace
}  // namespace eovanti
