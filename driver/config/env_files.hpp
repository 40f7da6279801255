#pragma once
// The two .env files the driver reads before its settings: the nearest .env from the
// working directory upward, and the .env of the application directory. Both only fill
// variables that the environment does not hold yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "driver/config/environment.hpp"

namespace eovanti {

// The largest .env file read; a bigger one is treated as unreadable.
inline constexpr std::size_t kMaxEnvFileBytes = 16u << 20;

// The first regular file named .env in `dir`, then in each of its ancestors.
std::optional<std::filesystem::path> find_working_dir_env_file(const std::filesystem::path& dir);

// Whole content of a regular file; nullopt when it is missing, not a regular file,
// unreadable or too large.
std::optional<std::string> read_env_file(const std::filesystem::path& path);

// Dotenv reader of the working-directory file: blank lines and "#" comment lines are
// skipped; KEY=VALUE with an optional "export " prefix and blanks around "="; keys are
// letters, digits, "_" and "." and do not start with a digit. A value is trimmed; a value
// in single or double quotes loses them (no escape sequence and no substitution is
// interpreted, so the text inside stays as written) and may be followed by a "#"
// comment; an unquoted value is taken whole, "#" included. The first line that does not
// follow these rules (or is not valid UTF-8) ends the reading.
void fill_env_from_dotenv_text(Environment& env, std::string_view text);

// Line parser of the application-directory file: each line trimmed, empty lines and
// lines starting with "#" skipped, split at the first "=", key and value trimmed, one
// pair of matching straight quotes around the value removed; lines without "=" or with
// an empty key are skipped. Text that is not valid UTF-8 is ignored as a whole.
void fill_env_from_app_env_text(Environment& env, std::string_view text);

// How `value` is written after "KEY=" in a .env file so that both readers above give it
// back unchanged: as it stands where neither reader changes it, else between quotes
// (neither reader interprets an escape): double ones, or single ones first for a text
// that holds double quotes only. `quoted`: never as it stands, double quotes first.
// Nullopt when no form comes back whole: a NUL character, a line feed, text that is not
// UTF-8, or a text to quote in which each kind of quote, where it first stands, is
// followed by a "#" that the working-directory reader would take for a comment.
std::optional<std::string> env_file_value(std::string_view value, bool quoted = false);

// "{HOME}/Library/Application Support/com.korvane.mcf-driver", or nullopt without HOME.
std::optional<std::string> driver_app_dir(const Environment& env);

// Steps run before the settings are read: the working-directory file, then the
// application-directory file. Never fails; missing or unreadable files are skipped.
void fill_env_from_env_files(Environment& env);

}  // namespace eovanti
