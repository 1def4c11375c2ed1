// A file's extended attributes (its POSIX ACL, user.*, trusted.* and
// security.* attributes such as file capabilities and SELinux labels), carried
// from a target to the new file that replaces it, as `cp --preserve=xattr` does.
#pragma once

#include <string>
#include <utility>
#include <vector>

using FileAttributes = std::vector<std::pair<std::string, std::string>>;  // name, value

inline constexpr char kAccessAcl[] = "system.posix_acl_access";
inline constexpr char kCapability[] = "security.capability";

// Every attribute of `path` (links followed) into `attributes`. Returns 0, also
// where the file system keeps none; or the errno of a read that failed, since
// a new file saved without them would lose the target's ACL or capability.
int tq_read_attributes(const char *path, FileAttributes &attributes);

// One attribute of `path`: 0, ENODATA when it has none, or the errno of the
// read that failed.
int tq_read_attribute(const char *path, const char *name, std::string &value);

// The ACL could not be set on the new file.
inline constexpr int kAclNotKept = -1;

// Sets `attributes` on the file open as `fd`, the capability last. An
// attribute that the caller may not set there (EPERM, ENOTSUP) is left to the
// kernel's default for a new file, except the ACL. Returns 0, kAclNotKept, or
// the errno of a failure of another kind.
int tq_apply_attributes(int fd, const FileAttributes &attributes);
