/*
 * Checks the two field escapers and the unescaper against one table of inputs. Both escapers turn
 * commas, ampersands, angle brackets and CR/LF into caret entities that end in a semicolon. Only
 * bcc_escape_field also folds a fixed set of accented letters to ASCII, through
 * ascii_transliterate. The reverse direction is checked by round-tripping datamega_escape output
 * and by decoding hand-written entities.
 */
#include <gtest/gtest.h>

#include "driver/transport/data_escaping.hpp"

namespace eovanti {
namespace {

// One row gives an input and the exact output each escaper must produce. An empty input must give
// empty output from both.
struct EscapeCase {
  std::string input;
  std::string korvane;   // bcc_escape_field
  std::string datamega;  // datamega_escape
};

TEST(DataEscaping, WritesFieldsForBothProtocols) {
  const std::vector<EscapeCase> cases = {
      {"", "", ""},
      {"a,b", "a^x2c;b", "a^x2c;b"},
      {"R&D <x>", "R^amp;D ^lt;x^gt;", "R^amp;D ^lt;x^gt;"},
      {"\r\n", "^xa;^xd;", "^xa;^xd;"},
      {"Société Générale", "Societe Generale", "Société Générale"},
      {"Œuvre", "OEuvre", "Œuvre"},
      {"cœur, âme", "coeur^x2c; ame", "cœur^x2c; âme"},
      {"Ångström", "Ångstrom", "Ångström"},
      {"Straße", "Straße", "Straße"},
      {"ÿ", "ÿ", "ÿ"},
      {"^lt;", "^lt;", "^lt;"},
      {"a^b;c", "a^b;c", "a^b;c"},
      {"&lt;", "^amp;lt;", "^amp;lt;"},
  };
  // The input is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(bcc_escape_field(c.input), c.korvane) << c.input;
    EXPECT_EQ(datamega_escape(c.input), c.datamega) << c.input;
  }
}

TEST(DataEscaping, ReadsBackWhatWasWritten) {
  // The round trip must hold even for text that already looks like an entity, such as "&lt;" or a
  // bare caret. Escaping turns the ampersand into ^amp; first, so unescaping gives the literal
  // text back.
  for (const std::string text : {"", "a,b", "R&D <x>", "\r\n", "&lt;", "x^y", "1,2,3&&<<>>"}) {
    EXPECT_EQ(datamega_unescape(datamega_escape(text)), text) << text;
  }
  EXPECT_EQ(datamega_unescape("^lt;"), "<");
  EXPECT_EQ(datamega_unescape("^amp;lt;"), "&lt;");
  EXPECT_EQ(datamega_unescape("^xa;^xd;"), "\r\n");
  EXPECT_EQ(datamega_unescape("^x2c;^gt;^amp;"), ",>&");
  EXPECT_EQ(datamega_unescape(""), "");
  // An entity with no closing semicolon is not decoded; it stays as literal text.
  EXPECT_EQ(datamega_unescape("^amp"), "^amp");
}

// Only the listed French letters and the oe/ae ligatures are folded. Every other Latin-1 letter,
// symbol or emoji is kept byte for byte, including ß and ÿ.
TEST(DataEscaping, FoldsTheFrenchLettersOnly) {
  EXPECT_EQ(ascii_transliterate("ÀÂÄÇÈÉÊËÎÏÑÔÖÙÛÜ"), "AAACEEEEIINOOUUU");
  EXPECT_EQ(ascii_transliterate("àâäçèéêëîïñôöùûü"), "aaaceeeeiinoouuu");
  EXPECT_EQ(ascii_transliterate("œŒæÆ"), "oeOEaeAE");
  const std::string kept = "ÁÃÅÌÍÐÒÓÕØÚÝÞßáãåìíðòóõøúýþÿ×÷€😀";
  EXPECT_EQ(ascii_transliterate(kept), kept);
  EXPECT_EQ(ascii_transliterate(""), "");
  // Bytes that are not UTF-8 pass through.
  EXPECT_EQ(ascii_transliterate("a\xFF\xC3"), "a\xFF\xC3");
  // Folding shortens the byte length.
  EXPECT_EQ(bcc_escape_field("é").size(), 1u);
}

}  // namespace
}  // namespace eovanti
