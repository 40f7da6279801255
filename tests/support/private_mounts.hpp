#pragma once
// A mount namespace of the test's own, for code under test that uses fixed shared
// paths (the background agent's log files in /tmp, the home directory of the user
// database): an empty tmpfs is mounted over such a path, seen only by the calling
// thread and the threads and processes it starts afterwards. Nothing propagates back
// to the machine's mounts, and it lasts for the rest of the thread's life (CTest runs
// each test in a process of its own).
//
// Entering needs CAP_SYS_ADMIN (root, as the tests run in CI), or else, where the caller
// allows it, a user namespace. In a user namespace only this user's own ids are mapped:
// files of other users (root's "/" among them) show as owned by nobody, and a chown to
// another user fails.

#include <optional>
#include <string>
#include <vector>

namespace eovanti::testing {

enum class UserNamespace { Refused, Allowed };

// Enters the private mount namespace (once per thread) and mounts an empty tmpfs
// (mode 1777) at the folder `where`. The paths of `kept` that lie below it stay
// visible: each is bound back from the machine's own (the programs under test, when
// the build tree lies there). Nothing when done, else why it cannot be done.
std::optional<std::string> mount_private_tmpfs(const std::string& where, const std::vector<std::string>& kept,
                                               UserNamespace user_namespace);

}  // namespace eovanti::testing
