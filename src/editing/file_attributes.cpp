#include "editing/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "core/save_calls.h"

namespace {

bool left_to_default(int err) { return err == EPERM || err == ENOTSUP || err == EOPNOTSUPP; }

int set_one(int fd, const std::string &name, const std::string &value) {
  if (s_save_calls.fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) return 0;
  if (name == kAccessAcl) return kAclNotKept;
  return left_to_default(errno) ? 0 : errno;
}

}  // namespace

bool tq_read_attribute(const char *path, const char *name, std::string &value) {
  // The size may change between the two calls; ERANGE then asks again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = getxattr(path, name, nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = getxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

FileAttributes tq_read_attributes(const char *path) {
  FileAttributes attributes;
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = listxattr(path, nullptr, 0);
    if (size <= 0) return attributes;
    names.assign(static_cast<std::size_t>(size), '\0');
    ssize_t got = listxattr(path, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return attributes;
    names.clear();
  }
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value;
    if (!name.empty() && tq_read_attribute(path, name.c_str(), value)) attributes.emplace_back(name, value);
  }
  return attributes;
}

int tq_apply_attributes(int fd, const FileAttributes &attributes) {
  // The capability goes last: setting it needs the file to be final.
  for (bool capability : {false, true})
    for (const auto &[name, value] : attributes)
      if ((name == kCapability) == capability)
        if (int err = set_one(fd, name, value)) return err;
  return 0;
}
