#pragma once
// Whole-file replacement that a reader, a crash or a power cut sees either complete and
// old or complete and new: the bytes go to a new sibling file (mode 0600), are flushed to
// stable storage, and the file is then renamed over the target.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace eovanti {

// The sibling temporary path of a target: "tmp-{pid}-{nanoseconds since the epoch}-{n}"
// in the target's directory, n taken from a process-wide counter (0 for the first call,
// then 1, ...). Failure: "second time provided was later than self" when the wall clock
// reads before the epoch.
std::expected<std::filesystem::path, std::string> atomic_temporary_path(const std::filesystem::path& target);

// Replaces the content of `target` with `content`: creates the missing parent
// directories, writes a fresh temporary sibling (exclusive creation, close-on-exec, mode
// 0600), flushes it (F_FULLFSYNC where the platform has it, else fsync) and renames it
// over the target, which then has mode 0600. On failure the target keeps its old content
// and the temporary file is removed. Failure texts: "{strerror} (os error {n})", "failed
// to write whole buffer", the clock text above, and "file name contained an unexpected
// NUL byte".
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace eovanti
