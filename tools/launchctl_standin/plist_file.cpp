#include "tools/launchctl_standin/plist_file.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "driver/common/bounded_read.hpp"
#include "driver/common/os_error.hpp"

namespace eovanti::launchctl {

namespace {

constexpr off_t kMaxPlistSize = 1024 * 1024;

// True when the group of the file is its owner's alone: the owner is its one member,
// whether as primary group (no other user has it so) or as supplementary one (listed
// alone). A user's private group, as umask 002 systems give write access to.
bool group_of_owner_alone(uid_t owner, gid_t gid) {
  const group* entry = ::getgrgid(gid);
  if (!entry) return false;
  const gid_t group_id = entry->gr_gid;
  int members = 0;
  ::setpwent();
  bool shared = false;
  while (const passwd* user = ::getpwent()) {
    if (user->pw_gid != group_id) continue;
    ++members;
    if (user->pw_uid != owner) shared = true;
  }
  ::endpwent();
  if (shared) return false;
  entry = ::getgrgid(gid);
  const passwd* owner_entry = ::getpwuid(owner);
  if (!entry || !owner_entry) return false;
  if (entry->gr_mem[0]) {
    ++members;
    if (std::strcmp(entry->gr_mem[0], owner_entry->pw_name) != 0 || entry->gr_mem[1]) return false;
  }
  return members > 0;
}

// True when users other than the owner may write to it.
bool writable_by_others(const struct stat& st) {
  if ((st.st_mode & S_IWOTH) != 0) return true;
  return (st.st_mode & S_IWGRP) != 0 && !group_of_owner_alone(st.st_uid, st.st_gid);
}

// Why the folder could let another user replace what lies in it, if it could.
std::optional<std::string> folder_refusal(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder + ": " + last_os_error_text();
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "dubious ownership on folder " + folder + " (owned by user " + std::to_string(st.st_uid) + ")";
  }
  if (writable_by_others(st) && (st.st_mode & S_ISVTX) == 0) {
    return "dubious permissions on folder " + folder + " (writable by group or others)";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> read_trusted_plist_file(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::unexpected(path + ": " + last_os_error_text());
  const std::filesystem::path resolved(real);
  std::free(real);

  for (std::filesystem::path folder = resolved.parent_path();; folder = folder.parent_path()) {
    if (auto refusal = folder_refusal(folder.string())) return std::unexpected(path + ": " + *refusal);
    if (folder == folder.root_path() || folder.empty()) break;
  }

  // Not blocking, so that a FIFO cannot hold the open.
  const int fd = ::open(resolved.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(path + ": " + last_os_error_text());
  struct stat st {};
  std::string refusal;
  if (::fstat(fd, &st) != 0) refusal = last_os_error_text();
  else if (!S_ISREG(st.st_mode)) refusal = "not a regular file";
  else if (st.st_size > kMaxPlistSize) refusal = "too large for a property list";
  else if (st.st_uid != ::geteuid()) refusal = "dubious ownership on file (owned by user " + std::to_string(st.st_uid) + ")";
  else if (writable_by_others(st)) refusal = "dubious permissions on file (writable by group or others)";
  std::string text;
  if (refusal.empty()) {
    switch (read_to_end(fd, static_cast<std::size_t>(kMaxPlistSize), text)) {
      case BoundedRead::Read: break;
      case BoundedRead::TooLarge: refusal = "too large for a property list"; break;
      case BoundedRead::Failed: refusal = last_os_error_text(); break;
    }
  }
  ::close(fd);
  if (!refusal.empty()) return std::unexpected(path + ": " + refusal);
  return text;
}

}  // namespace eovanti::launchctl
