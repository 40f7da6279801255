#pragma once
// Loading the desktop configuration: config.json of the application directory, with the
// active-profile count of the environment or of the directory's .env. Never fails.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/config/gui_config.hpp"

namespace eovanti {

// An active-profile count: decimal digits, optionally after one "+", at least one digit,
// within 64 bits. Anything else (signs alone, "-", blanks inside, letters, overflow) is
// no count.
std::optional<std::uint64_t> parse_active_profile_count(std::string_view text);

// The first valid MCF_COUNT of a .env text: lines trimmed, empty and "#" lines skipped,
// split at the first "=", the trimmed key exactly MCF_COUNT, the trimmed value stripped
// of every double and single quote at both ends. Lines whose value is no count are
// passed over.
std::optional<std::uint64_t> mcf_count_from_env_text(std::string_view text);

// The largest config.json the window reads. A configuration of 26 profiles is a few
// kilobytes; a larger file is set aside like one that is not JSON.
inline constexpr std::size_t kMaxGuiConfigBytes = 256 * 1024;

// The configuration the window starts with:
// - config.json absent, unreadable or not UTF-8: the defaults;
// - not a regular file (a directory, a FIFO...): the line "Configuration ignorée : {path}
//   n'est pas un fichier ordinaire" on standard error, then the defaults; the file is
//   opened without waiting for a writer, so nothing blocks;
// - not JSON (syntax, trailing text, nesting of 128 levels or more): a copy named
//   "corrupt-{%Y%m%d%H%M%S UTC}.json" beside it (same bytes and permission bits), the line
//   "Configuration JSON invalide; copie conservée dans {path}" on standard error, then
//   the defaults;
// - larger than kMaxGuiConfigBytes: the file itself is moved to that backup name (no
//   copy, so however many times the window starts it costs no more disk), the line
//   "Configuration JSON trop grande (plus de {kMaxGuiConfigBytes} octets); fichier
//   déplacé dans {path}" (or, when it cannot be moved, "…; {config path} n'a pas pu être
//   déplacé : {reason}"), then the defaults; nothing past the limit is read into memory;
// - JSON of the wrong shape or types: the defaults, silently;
// then capacity 1; mcf_count from MCF_COUNT in the environment, else from the .env of
// the application directory, when either holds a valid count; an empty profile list gets
// one default profile; blank names become "MCF {position}".
GuiConfig load_gui_config();

}  // namespace eovanti
