/*
 * Reads a file's extended attributes by path into name and value pairs, and sets such pairs on an
 * open descriptor. Reading lists the names first, then fetches the values one by one; both steps
 * ask for a size, then for the bytes, and start over on ERANGE, up to four attempts. Failures come
 * back as return codes, with no message set here.
 */
#include "editing/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "core/save_calls.h"

namespace {

bool left_to_default(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP; }

int set_one(int fd, const std::string &name, const std::string &value) {
  if (tq_save_calls.fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) return 0;
  // Tested before errno is looked at: an ACL refused with EPERM or ENOTSUP must be reported, not
  // left to the default.
  if (name == kAccessAcl) return kAclNotKept;
  return left_to_default(errno) ? 0 : errno;
}

}  // namespace

int tq_read_attribute(const char *path, const char *name, std::string &value) {
  // The size may change between the two calls; ERANGE then asks again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = tq_retry_eintr([&] { return tq_save_calls.getxattr(path, name, nullptr, 0); });
    if (size < 0) return errno;
    value.assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = tq_retry_eintr([&] { return tq_save_calls.getxattr(path, name, value.data(), value.size()); });
    if (got >= 0) {
      // The value may have shrunk since it was sized; this cuts off the unused zero bytes.
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

int tq_read_attributes(const char *path, FileAttributes &attributes) {
  attributes.clear();
  std::string names;
  for (int attempt = 0;; ++attempt) {
    ssize_t size = tq_retry_eintr([&] { return tq_save_calls.listxattr(path, nullptr, 0); });
    if (size < 0) return errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;  // none kept here
    if (size == 0) return 0;
    names.assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = tq_retry_eintr([&] { return tq_save_calls.listxattr(path, names.data(), names.size()); });
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE || attempt == 3) return errno;
  }
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    // Names are NUL-terminated back to back: for "user.a" and "user.b", at goes 0, 7, 14.
    at += name.size() + 1;
    if (name.empty()) continue;
    std::string value;
    const int err = tq_read_attribute(path, name.c_str(), value);
    if (err == 0) attributes.emplace_back(name, value);
    else if (err != ENODATA) return err;  // ENODATA: removed since it was listed
  }
  return 0;
}

// Walks the list twice, the second time for the capability alone; the first error returns at once,
// and attributes already set stay set.
int tq_apply_attributes(int fd, const FileAttributes &attributes) {
  // The capability goes last: setting it needs the file to be final.
  for (bool capability : {false, true})
    for (const auto &[name, value] : attributes)
      if ((name == kCapability) == capability)
        if (int err = set_one(fd, name, value)) return err;
  return 0;
}
