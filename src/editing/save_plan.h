// How a save reaches its target: by writing a new file beside it and renaming
// that over it (the target is never half-written), or, where a rename would
// change what the target is, by rewriting the target itself.
#pragma once

#include <sys/stat.h>

#include <string>

#include "core/fd.h"

struct SavePlan {
  enum Kind {
    kReplace,  // write a new file in `dir` and rename it to `file`
    kRewrite,  // open `rewrite_path` and rewrite it
    kRefused,  // the target may not be written: `refusal` is the errno
  } kind = kRewrite;
  std::string file;          // the target with symbolic links followed
  std::string dir;           // the directory that holds `file`
  std::string rewrite_path;  // what a rewrite opens: the target, or its descriptor
  bool exists = false;       // the target exists; its status is `st`
  struct stat st {};
  int refusal = 0;
  // A target that names an open descriptor with no directory entry to rename
  // over (a deleted file, a pipe, a memfd): held open (O_PATH) while the save
  // rewrites it through /proc/self/fd.
  UniqueFd handle;
};

// Looks at the target without changing it. A missing target, or a regular
// file with a single link that the caller may open for writing, is replaced;
// a target the caller may not open for writing is refused; anything else
// (devices, FIFOs, directories, hard-linked files, unreadable paths, targets
// reached only through a descriptor) is rewritten, which reports its own
// errors.
SavePlan tq_plan_save(const char *target);

// Whether two paths name the same directory entry: the same name in the same
// directory, whether or not the entry exists.
bool tq_same_entry(const std::string &a, const std::string &b);
