// Opening a file read-only and mapping it privately: the one way the open file
// and the compared file are both opened, so that both get the same flags and
// the same identity (the fstat made on the descriptor that was mapped).
#pragma once

#include <sys/stat.h>

#include "core/fd.h"

struct MappedFile {
  UniqueFd fd;       // O_RDONLY | O_CLOEXEC | O_NONBLOCK
  struct stat st {};  // from fstat of `fd`: its size was mapped, its device and inode name the file
  Mapping map;       // of st.st_size bytes; empty for an empty file
};

// Which step failed, with that step's errno; each caller words its own message.
struct MapFailure {
  enum Step { kNone, kOpen, kStat, kMap, kDirectory } step = kNone;
  int error = 0;
  bool directory = false;  // the path names a directory (its mapping fails with ENODEV)
};

// Opens `path` (O_NONBLOCK keeps a FIFO from hanging the caller, and it then
// reads as empty; O_CLOEXEC keeps the descriptor out of children that another
// thread may spawn meanwhile), queries it and maps it whole with
// MAP_PRIVATE | MAP_NORESERVE, PROT_READ or, when `writable`,
// PROT_READ | PROT_WRITE (the pages are then copy-on-write: the file never
// changes through them). With `refuse_directory` a directory fails at kDirectory
// (error EISDIR) whatever its size. On failure `file` is left empty.
MapFailure tq_open_mapped(const char *path, bool writable, MappedFile &file, bool refuse_directory = false);
