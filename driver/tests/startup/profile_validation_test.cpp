/*
 * Tests for startup validation of profiles. profile builds a profile that passes, and validate_one
 * applies one change to it and returns the first error text. Faults are therefore combined where
 * needed to show which check runs first. identity_resolver appends ".sqlite3", so journal
 * collisions are compared on resolved paths and reported under them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "driver/startup/profile_validation.hpp"

namespace eovanti {
namespace {

DriverProfileConfig profile(uint64_t number) {
  DriverProfileConfig p;
  p.profile_number = number;
  p.name = "MCF " + std::to_string(number);
  p.operation_journal_file = "/tmp/journal-" + std::to_string(number) + ".json";
  return p;
}

// Always succeeds; CountAndSharedResources swaps in a failing resolver.
std::expected<std::string, std::string> identity_resolver(const std::string& path) { return path + ".sqlite3"; }

// Capacity 1 with a single profile, so the count check always passes here.
std::optional<std::string> validate_one(const std::function<void(DriverProfileConfig&)>& change) {
  auto p = profile(1);
  change(p);
  return validate_profiles({p}, 1, identity_resolver);
}

// localhost matches in any case, blanks around the host are trimmed, any 127.x.x.x counts, and ::1
// counts with or without brackets. A port, a mapped IPv6 form, a trailing dot or leading zeros are
// refused.
TEST(ProfileValidation, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "[::1]", "::1", "127.0.0.2", " 127.0.0.1 ", "127.255.255.255"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"127.0.0.1:8080", "::ffff:127.0.0.1", "localhost.", "0.0.0.0", "127.0.0.01",
                           "128.0.0.1", "example.org", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(ProfileValidation, ChecksInOrderWithTheirTexts) {
  using Change = std::function<void(DriverProfileConfig&)>;
  const std::pair<Change, std::optional<std::string>> cases[] = {
      {[](auto&) {}, std::nullopt},
      {[](auto& p) { p.device_dtr = " TRUE "; }, std::nullopt},
      {[](auto& p) {
         p.device_dtr = "yes";
         p.device_write_timeout_ms = 1;
       },
       "MCF 1 : DEVICE_DTR : utilisez auto, true ou false"},
      {[](auto& p) { p.device_write_timeout_ms = 100; }, std::nullopt},
      {[](auto& p) { p.device_write_timeout_ms = 30000; }, std::nullopt},
      {[](auto& p) { p.device_write_timeout_ms = 99; },
       "MCF 1 : DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"},
      {[](auto& p) { p.device_write_timeout_ms = 30001; },
       "MCF 1 : DEVICE_WRITE_TIMEOUT_MS doit être compris entre 100 et 30000 ms"},
      {[](auto& p) { p.device_auto_detect_timeout_ms = 500; }, std::nullopt},
      {[](auto& p) { p.device_auto_detect_timeout_ms = 499; },
       "MCF 1 : DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"},
      {[](auto& p) { p.device_auto_detect_timeout_ms = 0; },
       "MCF 1 : DEVICE_AUTO_DETECT_TIMEOUT_MS doit être compris entre 500 et 30000 ms"},
      {[](auto& p) {
         p.driver_host = "   ";
         p.driver_port = 0;
       },
       "MCF 1 : DRIVER_HOST est obligatoire"},
      {[](auto& p) { p.driver_port = 0; }, "MCF 1 : DRIVER_PORT doit être supérieur à 0"},
      {[](auto& p) { p.driver_host = " 0.0.0.0 "; },
       "MCF 1 : DRIVER_API_TOKEN est obligatoire pour écouter sur '0.0.0.0'. Pour une migration legacy "
       "temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true"},
      {[](auto& p) {
         p.driver_host = "0.0.0.0";
         p.http_api_token = "   ";
       },
       "MCF 1 : DRIVER_API_TOKEN est obligatoire pour écouter sur '0.0.0.0'. Pour une migration legacy "
       "temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true"},
      {[](auto& p) {
         p.driver_host = "0.0.0.0";
         p.allow_unauthenticated_remote = true;
       },
       std::nullopt},
      {[](auto& p) {
         p.driver_host = "0.0.0.0";
         p.http_api_token = "secret";
       },
       std::nullopt},
      {[](auto& p) { p.cors_origins = {"https://a.example", "ftp://b.example"}; },
       "MCF 1 : origine CORS invalide 'ftp://b.example'; utilisez une origine http:// ou https:// complète"},
      {[](auto& p) { p.cors_origins = {"http://"}; }, std::nullopt},
  };
  for (const auto& [change, expected] : cases) {
    EXPECT_EQ(validate_one(change), expected);
  }
}

// A token that no request can carry (a letter with an accent, a no-break space inside,
// a control character) is refused, on loopback too; blanks around it are trimmed as the
// router trims them, blanks and tabs inside are carried.
TEST(ProfileValidation, ATokenNoRequestCanCarryIsRefused) {
  const std::string refused =
      "MCF 1 : DRIVER_API_TOKEN ne peut contenir que des caractères ASCII visibles (lettres sans accent, chiffres, "
      "ponctuation), des espaces et des tabulations";
  // Accented UTF-8, a no-break space inside, DEL, a control byte and a lone byte above 127 are
  // refused. No-break spaces only around the token are trimmed. Inner space and tab, every visible
  // ASCII character and an empty token pass.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"s\xC3\xA9" "curit\xC3\xA9", refused},
      {"abc\xC2\xA0" "def", refused},
      {"abc\x7F", refused},
      {"abc\x01" "def", refused},
      {"caf\xE9", refused},
      {"\xC2\xA0s3cret\xC2\xA0", std::nullopt},
      {" mon jeton\tsecret ", std::nullopt},
      {"!\"#$%&'()*+,-./0123456789:;<=>?@AZ[\\]^_`az{|}~", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [token, expected] : cases) {
    // Both hosts, with unauthenticated remote access allowed, so the character rule is shown to
    // hold on loopback too and not only through the remote-token rule.
    for (const char* host : {"127.0.0.1", "0.0.0.0"}) {
      EXPECT_EQ(validate_one([&](DriverProfileConfig& p) {
                  p.driver_host = host;
                  p.http_api_token = token;
                  p.allow_unauthenticated_remote = true;
                }),
                expected)
          << "[" << token << "] on " << host;
    }
  }
  // After the token rule, before the CORS origins.
  EXPECT_EQ(validate_one([](DriverProfileConfig& p) {
              p.driver_host = "0.0.0.0";
              p.http_api_token = "   ";
              p.cors_origins = {"ftp://b.example"};
            }).value_or(""),
            "MCF 1 : DRIVER_API_TOKEN est obligatoire pour écouter sur '0.0.0.0'. Pour une migration legacy "
            "temporaire, activez ALLOW_UNAUTHENTICATED_REMOTE=true");
  // A token with DEL on the default host is reported before the invalid CORS origin.
  EXPECT_EQ(validate_one([](DriverProfileConfig& p) {
              p.http_api_token = "abc\x7F";
              p.cors_origins = {"ftp://b.example"};
            }),
            refused);
}

TEST(ProfileValidation, CountAndSharedResources) {
  // Zero profiles and more profiles than the capacity both give this text.
  const std::string count_text = "MCF_COUNT doit être compris entre 1 et la capacité compilée (1)";
  EXPECT_EQ(validate_profiles({}, 1, identity_resolver), count_text);
  EXPECT_EQ(validate_profiles({profile(1), profile(2)}, 1, identity_resolver), count_text);

  auto a = profile(1);
  auto b = profile(2);
  b.driver_port = 38918;
  a.device_port = "COM3";
  // "COM3" and " com3" collide, so ports are compared trimmed and in any case, while the message
  // quotes the second profile's value unchanged.
  b.device_port = " com3";
  EXPECT_EQ(validate_profiles({a, b}, 2, identity_resolver),
            "MCF 2 : le port série ' com3' est déjà utilisé par un autre profil");
  b.device_port = "";
  // Both journals resolve to the same path, so the second profile is refused.
  b.operation_journal_file = a.operation_journal_file;
  EXPECT_EQ(validate_profiles({a, b}, 2, identity_resolver),
            "MCF 2 : le journal d'opérations '/tmp/journal-1.json.sqlite3' est déjà utilisé par un autre profil");

  auto failing = [](const std::string&) -> std::expected<std::string, std::string> {
    return std::unexpected<std::string>("Journal inaccessible : Not a directory (os error 20)");
  };
  // A resolver error is returned unchanged as the validation text.
  EXPECT_EQ(validate_profiles({profile(1)}, 1, failing), "Journal inaccessible : Not a directory (os error 20)");
}

}  // namespace
}  // namespace eovanti
