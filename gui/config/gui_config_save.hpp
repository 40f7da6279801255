#pragma once
// Saving the desktop configuration: validation of the active profiles, then the driver's
// .env and config.json, both replaced atomically in the application directory.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "gui/config/gui_config.hpp"

namespace eovanti {

// "MCF {index + 1} : {message}".
std::string profile_message(std::size_t index, std::string_view message);

// The checks of a save, in order; the first failure's French text. Only the active
// profiles (the first mcf_count) are checked. Writes nothing.
std::expected<void, std::string> validate_gui_config(const GuiConfig& config);

// Appends one profile's .env lines ("{prefix}{KEY}={value}") in the driver's key order;
// optional keys only when set. Each value is written so that both of the driver's .env
// readers give it back as stored: as it stands, or between quotes when a reader would
// trim it or strip its quotes; the journal path always between quotes, double ones when
// they serve. validate_gui_config refuses the texts that no form brings back whole; one
// given here all the same is written as it stands.
void write_profile_env(std::vector<std::string>& lines, std::string_view prefix, const McfProfileConfig& profile);

// The .env text: "MCF_COUNT={mcf_count}", the first profile under the prefix MCF1_, the
// same lines again without prefix; lines joined by line feeds, one final line feed.
// Expects a configuration with at least one profile.
std::string gui_env_text(const GuiConfig& config);

// Validates, then writes .env and then config.json into the application directory with
// write_file_atomically. Failure: the validation text; "Configuration trop grande : …"
// when config.json would be past the size the window reads back (kMaxGuiConfigBytes),
// nothing written; or the write's error text (a failed .env leaves both files as they
// were; a failed config.json keeps the new .env). The configuration is not changed.
std::expected<void, std::string> save_gui_config(const GuiConfig& config);

}  // namespace eovanti
