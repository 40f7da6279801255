#pragma once
// Escaping of DATA field values, shared by the Korvane and Datamega protocols.
//
// A field value may not carry a comma (the field separator), the markup characters
// & < >, a carriage return or a line feed; each is written as a short "^...;" sequence.
// The Korvane device also wants plain ASCII letters where French text has ligatures and
// accents. All four functions are pure and never fail; bytes that are not valid UTF-8
// pass through unchanged.

#include <string>
#include <string_view>

namespace eovanti {

// Folds œ Œ æ Æ to "oe" "OE" "ae" "AE", then the accented French letters of Latin-1
// (À Â Ä Ç È É Ê Ë Î Ï Ñ Ô Ö Ù Û Ü and their small forms) to their base letter. Every
// other character is kept.
std::string ascii_transliterate(std::string_view text);

// Korvane field encoder: ascii_transliterate, then the escape table.
std::string bcc_escape_field(std::string_view text);

// Datamega field encoder: the escape table alone (accented letters stay as UTF-8).
// & -> "^amp;", < -> "^lt;", > -> "^gt;", CR -> "^xa;", LF -> "^xd;", ',' -> "^x2c;".
std::string datamega_escape(std::string_view text);

// Reverse of the escape table, ampersand last: "^x2c;", "^xa;", "^xd;", "^lt;", "^gt;",
// then "^amp;". Both protocols read their replies with it.
std::string datamega_unescape(std::string_view text);

}  // namespace eovanti
