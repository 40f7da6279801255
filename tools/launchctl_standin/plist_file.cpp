#include "tools/launchctl_standin/plist_file.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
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

// The access control list of a file or folder, freed with it.
class AccessAcl {
 public:
  explicit AccessAcl(acl_t acl) : acl_(acl) {}
  ~AccessAcl() {
    if (acl_) ::acl_free(acl_);
  }
  AccessAcl(const AccessAcl&) = delete;
  AccessAcl& operator=(const AccessAcl&) = delete;
  acl_t get() const { return acl_; }

 private:
  acl_t acl_;
};

// Reads the access ACL (of the open file, or else of the path); none when the file
// system keeps no ACLs, in which case the mode bits say everything.
std::expected<std::optional<acl_t>, std::string> read_access_acl(int fd, const std::string& path) {
  const acl_t acl = fd >= 0 ? ::acl_get_fd(fd) : ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl) return acl;
  if (errno == ENOTSUP || errno == ENOSYS) return std::nullopt;
  return std::unexpected("its access control list cannot be read: " + last_os_error_text());
}

// True when some entry of the ACL lets a user other than the owner write: the entry of
// another user, of a group that is not the owner's alone (the owning group's included),
// or of all others. Named users and groups, and the owning group, write only as far as
// the mask lets them.
bool acl_lets_others_write(acl_t acl, const struct stat& st) {
  bool mask_writes = true;  // no mask: nothing is masked
  bool masked_write_by_others = false;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0) return true;
    const bool writes = ::acl_get_perm(permissions, ACL_WRITE) == 1;
    switch (tag) {
      case ACL_MASK:
        mask_writes = writes;
        break;
      case ACL_OTHER:
        if (writes) return true;
        break;
      case ACL_GROUP_OBJ:
        if (writes && !group_of_owner_alone(st.st_uid, st.st_gid)) masked_write_by_others = true;
        break;
      case ACL_USER:
      case ACL_GROUP: {
        if (!writes) break;
        void* qualifier = ::acl_get_qualifier(entry);
        if (!qualifier) return true;
        const bool other = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) != st.st_uid
                                           : !group_of_owner_alone(st.st_uid, *static_cast<gid_t*>(qualifier));
        ::acl_free(qualifier);
        if (other) masked_write_by_others = true;
        break;
      }
      default:
        break;
    }
  }
  return masked_write_by_others && mask_writes;
}

// Why users other than the owner may write to it, if they may: its mode bits or, when
// it has more entries than those, its access control list (a named user or group given
// write access).
std::optional<std::string> written_by_others(int fd, const std::string& path, const struct stat& st) {
  const auto acl = read_access_acl(fd, path);
  if (!acl) return acl.error();
  if (*acl) {
    const AccessAcl held(**acl);
    if (::acl_equiv_mode(held.get(), nullptr) != 0) {
      if (acl_lets_others_write(held.get(), st)) return "writable by others through its access control list";
      return std::nullopt;
    }
  }
  if ((st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && !group_of_owner_alone(st.st_uid, st.st_gid))) {
    return "writable by group or others";
  }
  return std::nullopt;
}

// Why the folder could let another user replace what lies in it, if it could.
std::optional<std::string> folder_refusal(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return folder + ": " + last_os_error_text();
  if (!S_ISDIR(st.st_mode)) return folder + ": not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    return "dubious ownership on folder " + folder + " (owned by user " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & S_ISVTX) == 0) {
    if (auto writers = written_by_others(-1, folder, st)) {
      return "dubious permissions on folder " + folder + " (" + *writers + ")";
    }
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
  else if (auto writers = written_by_others(fd, resolved, st))
    refusal = "dubious permissions on file (" + *writers + ")";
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
