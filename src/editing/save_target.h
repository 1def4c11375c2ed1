// Finding what a save writes: the directory entry at the end of the path,
// reached through descriptors (the directory opened once, the entry looked at
// and later opened or renamed relative to it, never looked up by its path
// again), with the symbolic links at the end of the path followed by the
// engine, one by one, so that a link stays a link and a dangling one names
// the file to create.
//
// Shared directories: the kernel's rules for sticky, world-writable
// directories (fs.protected_symlinks, fs.protected_regular) apply here to the
// last component whatever the sysctls say, since the kernel never follows
// these links itself. Links in the middle of the path are the kernel's.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/fd.h"
#include "core/state.h"

struct SaveTarget {
  UniqueFd dir;              // the directory that holds the entry
  std::string name;          // the entry's name in `dir`
  // The entry's path as the links' texts spell it, for messages.
  std::string shown;
  // Its directory part, "" or ending in a slash.
  std::string shown_dir() const { return shown.substr(0, shown.rfind('/') + 1); }
  bool exists = false;       // the entry exists; `st` is its status (links followed)
  struct stat st {};
  struct stat dir_st {};
  // A path through /proc/PID/fd/N names a descriptor, whose link text ("NAME
  // (deleted)", "pipe:[...]") is no path: held open (O_PATH) here, the target
  // is written through it and there is no entry to rename over.
  UniqueFd handle;
  bool through_descriptor() const { return static_cast<bool>(handle); }
  // The existing entry held open (O_PATH, the link not followed) as found, so
  // that its attributes are read from the very file that was checked.
  UniqueFd entry;
};

enum class FindError {
  kNone,
  kCannotOpen,         // errno says why: "cannot open for write: PATH (REASON)"
  kForeignLink,        // a link of another user in a shared directory
  kForeignFile,        // a file of another user in a shared directory
};

// Finds the target of `path` into `t`. With `refuse_foreign_files`, an
// existing regular file in a shared directory that neither the caller nor
// the directory's owner owns is refused (a save to another path; the caller's
// own open file is never refused). Sets errno for kCannotOpen.
// `open` is the file opened by the caller, or null.
FindError tq_find_target(const char *path, const FileState *open, bool refuse_foreign_files, SaveTarget &t);

// Writes the message of a failed find for `path` and returns -1.
int tq_target_refused(FindError error, const char *path, int err);

// Opens the target's entry relative to its directory (or its descriptor),
// without following a link there; -1 with errno on failure.
int tq_open_target(const SaveTarget &t, int flags);

// The path by which an existing target's attributes are read: its held
// descriptor, so that nothing looks the path up again.
std::string tq_target_proc_path(const SaveTarget &t);

// Whether a directory with status `dir` is shared: sticky and world-writable.
bool tq_shared_directory(const struct stat &dir);
