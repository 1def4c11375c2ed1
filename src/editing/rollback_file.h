// The rollback file of an in-place save: the old bytes of every range the
// save is about to change, the old size, mode and capability, the target's
// device and inode, and a checksum of the new content, written and made
// durable before the target is touched. While it exists the save has not
// committed; removing it is the commit point. A save killed before that
// leaves it behind, and the next writable opening of the target puts the old
// bytes back (or, when the target already holds the whole new content,
// keeps that) before the file is opened.
//
// It sits beside the target as ".NAME.tbhex-rollback", or, where the
// directory refuses new files or the name is taken, in the caller's state
// directory ($XDG_STATE_HOME/tbhex, else ~/.local/state/tbhex) named after the
// target's device and inode. It is written whole without a name (O_TMPFILE,
// mode 0600) and then linked to its name, which never replaces nor follows
// anything there (where the file system cannot make such a file: created
// O_CREAT | O_EXCL | O_NOFOLLOW), and it is held under an open file
// description lock for the whole save, so that a save still running is never
// taken for a crash.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/fd.h"
#include "editing/range_writer.h"
#include "editing/save_target.h"

// What an in-place save changes.
struct InPlaceChange {
  std::vector<ByteRange> writes;  // the new bytes: logical offsets, sorted, disjoint
  std::vector<ByteRange> saved;   // the old bytes they replace or cut: old offsets
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;
  // Bytes of the open file move: the new bytes are read from the old bytes
  // kept in the rollback file (one range, saved[0]), never from the file
  // being overwritten.
  bool shifts = false;
};

// The attributes a write strips, and that a rollback sets again.
struct StrippedByWrite {
  mode_t mode = 0;
  bool has_capability = false;
  std::string capability;
};

class RollbackFile {
 public:
  RollbackFile() = default;
  RollbackFile(const RollbackFile &) = delete;
  RollbackFile &operator=(const RollbackFile &) = delete;
  ~RollbackFile();

  // Writes the old bytes of `change.saved` from `target_fd` (the target
  // found as `target`), the header with `new_sum` and `was`, makes it durable,
  // gives it its name and locks it. Returns 0 or the errno of the last place
  // tried; on failure nothing is left.
  int create(const SaveTarget &target, int target_fd, const InPlaceChange &change, std::uint64_t new_sum,
             const StrippedByWrite &was);
  int fd() const { return fd_.get(); }
  // Where the old bytes of the first saved range begin in this file.
  std::int64_t data_start() const;
  // Puts the old bytes and the old size back into `target_fd` and syncs it.
  int restore(int target_fd) const;
  // Removes the file and syncs its directory: the commit point. 0 or errno.
  int remove();
  const std::string &path() const { return path_; }
  int dir() const { return dir_.get(); }
  const std::string &name() const { return name_; }

 private:
  int write_at_place(int target_fd, const struct stat &st, std::uint64_t new_sum);
  int write_content(int target_fd, const struct stat &st, std::uint64_t new_sum);
  UniqueFd fd_;
  UniqueFd dir_;         // where it lives
  std::string name_;
  std::string path_;     // for messages
  InPlaceChange change_;
  StrippedByWrite was_;
};

// The status of the file as the route writes it, and the attributes a write
// strips, as they are now. 0 or errno.
int tq_stripped_by_write(int fd, const std::string &proc_path, StrippedByWrite &was);
// Sets them again on `fd` where a write took them. 0 or errno.
int tq_restore_stripped(int fd, const StrippedByWrite &was);
