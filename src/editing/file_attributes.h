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

// Every attribute of `path` (links followed) that the caller can read; those
// it cannot read are left out.
FileAttributes tq_read_attributes(const char *path);

// One attribute of `path`; false when it has none or it cannot be read.
bool tq_read_attribute(const char *path, const char *name, std::string &value);

// The ACL could not be set on the new file.
inline constexpr int kAclNotKept = -1;

// Sets `attributes` on the file open as `fd`, the capability last. An
// attribute that the caller may not set there (EPERM, ENOTSUP) is left to the
// kernel's default for a new file, except the ACL. Returns 0, kAclNotKept, or
// the errno of a failure of another kind.
int tq_apply_attributes(int fd, const FileAttributes &attributes);
