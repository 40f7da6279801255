#pragma once
// The JSON form of config.json: strict typed reading of a parsed value into GuiConfig or
// LegacyDriverConfig, and the ordered, pretty-printed writer.
//
// Reading rules: a key repeated in one object keeps its last value; a root object that
// holds the key "profiles" (whatever its value) is the current form, any other root the
// legacy form. Absent keys take their defaults and unknown keys are ignored. Types are
// strict: texts only from JSON strings, integers only from JSON integers within the
// field's width (no fraction, no exponent, no sign), booleans only from true or false;
// null or any other type makes the whole record unreadable. A profile may also be a
// JSON array of at most 26 values in key order.

#include <expected>
#include <string>

#include "driver/json/json_value.hpp"
#include "gui/config/gui_config.hpp"

namespace eovanti {

// True when the root is an object holding the key "profiles".
bool is_current_gui_config_form(const JsonValue& root);

// The current form: "profiles" an array of profile records, "mcf_count" (default 1) a
// 64-bit unsigned integer, other keys ignored; capacity keeps its default. Failure: the
// reader's message (for logs and tests; the window never shows it).
std::expected<GuiConfig, std::string> read_gui_config(const JsonValue& root);

// One profile record: an object or a positional array.
std::expected<McfProfileConfig, std::string> read_mcf_profile_config(const JsonValue& value);

// The legacy form: an object whose 25 setting keys are read as in a profile ("name" and
// other keys ignored). A root that is not an object (an array included) is unreadable.
std::expected<LegacyDriverConfig, std::string> read_legacy_driver_config(const JsonValue& root);

// Either form as a GuiConfig: the current form as read, the legacy form turned into one
// profile named "MCF 1".
std::expected<GuiConfig, std::string> gui_config_from_json(const JsonValue& root);

// The text of config.json: pretty-printed with two blanks per level, "mcf_count" then
// "profiles", each profile's 26 keys in their fixed order, no final newline.
std::string gui_config_to_json(const GuiConfig& config);

}  // namespace eovanti
