// How a save reaches its target: by writing a new file beside it and renaming
// that over it (the target is never half-written), or, where a rename would
// change what the target is, by rewriting the target itself.
#pragma once

#include <sys/stat.h>

#include <string>

struct SavePlan {
  enum Kind {
    kReplace,  // write a new file in `dir` and rename it to `file`
    kRewrite,  // open the target itself and rewrite it
    kRefused,  // the target may not be written: `refusal` is the errno
  } kind = kRewrite;
  std::string file;        // the target with symbolic links followed
  std::string dir;         // the directory that holds `file`
  bool exists = false;     // `file` exists; its status is `st`
  struct stat st {};
  int refusal = 0;
};

// Looks at the target without changing it. A missing target, or a regular
// file with a single link that the caller may open for writing, is replaced;
// a target the caller may not open for writing is refused; anything else
// (devices, FIFOs, directories, hard-linked files, unreadable paths) is
// rewritten, which reports its own errors.
SavePlan tq_plan_save(const char *target);
