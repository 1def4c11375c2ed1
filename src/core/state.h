// An open file and everything that lives with it: the object behind a
// tb_file handle.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "core/journal.h"
#include "core/pass_meter.h"
#include "tbhex.h"

struct LogicalFile;  // core/logical.h
struct MatchTable;   // search/match_table.h
struct DiffTable;    // analysis/diff_table.h
struct AlignTable;   // analysis/align_table.h

// Frees a table where its type is known, so that this header needs neither.
struct TableDeleter {
  void operator()(MatchTable *t) const;
  void operator()(DiffTable *t) const;
  void operator()(AlignTable *t) const;
};

// It owns the copy of its path, its descriptor, its mapping, its journal and
// logical file, and the tables of its last search and comparison, and releases
// them all when it is destroyed. Releasing the file (tq_release) leaves the
// tables: they serve the last results until the next search or comparison.
struct tb_file {
  constexpr explicit tb_file(std::int64_t edit_limit) : max_edits(edit_limit) {}
  tb_file(const tb_file &) = delete;
  tb_file &operator=(const tb_file &) = delete;
  ~tb_file();

  std::uint32_t is_open = 0;
  std::uint32_t is_rw = 0;
  char *path = nullptr;                // copy of the path given at opening
  const unsigned char *map = nullptr;  // private mapping of the whole file; null when empty
  std::int64_t map_len = 0;
  LogicalFile *logical = nullptr;      // piece table of the logical file; null when not built
  std::int64_t logical_len = 0;
  Journal journal;
  // The read-only descriptor that opening made (O_RDONLY | O_CLOEXEC |
  // O_NONBLOCK), kept until release so that the file behind the mapping can be
  // read with pread, copied from, and checked with fstat whatever now answers
  // to its path; -1 when no file is open.
  int fd = -1;
  // Device and inode from the fstat at opening: the open file's identity.
  dev_t dev = 0;
  ino_t ino = 0;
  // The bytes every build of the logical file starts from when they are no
  // longer the mapping's: after a failed rewrite of the open file cut it under
  // the mapping, the complete copy of the logical file as it stood then
  // (malloc'ed, owned here). The edits staged up to then are part of it and
  // left the journal. Null while the mapping is the base.
  unsigned char *kept = nullptr;
  std::int64_t kept_len = 0;
  // Mapped pages from this offset on are zero pages put in after a failed
  // rewrite cut the file under them: they read as 00 and never fault.
  // map_len while the whole mapping is backed by the file.
  std::int64_t map_backed_len = 0;
  // How many edits the journal may hold; 0: as many as memory allows.
  const std::int64_t max_edits;
  // The last search's and the last comparison's results; made by the first
  // search or comparison, so that a handle that never runs one costs nothing.
  std::unique_ptr<MatchTable, TableDeleter> matches;
  std::unique_ptr<DiffTable, TableDeleter> diffs;
  // The last alignment's operations (tbf_align), made by the first one.
  std::unique_ptr<AlignTable, TableDeleter> aligned;
  // Cancel and progress of its passes, reached from any thread; not part of
  // the file's state, so a pass over a const state still reports there.
  mutable PassSignals signals;
};

using FileState = tb_file;

// The journal limit of the default handle, on which the tb_ functions work.
inline constexpr std::int64_t kMaxStagedEdits = 1000;

// The process-wide default handle: never destroyed, so that no unload hook
// runs and a call on another thread during exit still finds it.
tb_file *tq_default_file();

// The state a handle function works on: `f`, or for a null handle a file
// state that is never open (every call then fails with "no file open"; no
// call changes such a state before it checks that a file is open).
FileState &tq_state(tb_file *f);

// Releases whatever is open, then opens and maps `path` (0: read-only,
// otherwise writable); with `refuse_directory` a directory fails with
// "is a directory: PATH" (tbf_open). `path` must not be S.path.
int tq_map(FileState &S, const char *path, int writable, bool refuse_directory = false);

// Unmaps, frees the journal and the logical file, clears this thread's error.
void tq_release(FileState &S);

// The same without touching the error text (what destroying a handle does).
void tq_free_file(FileState &S);

// Before mapped bytes below `end` are read: checks with fstat on S.fd that
// the open file still holds those of them that the file backs
// (map_backed_len), since reading a mapped page wholly past the end of the
// file raises SIGBUS. Returns 0, or -1 with
// "file changed on disk: PATH". A file that grew is not a change here: the
// mapping shows the length it had at opening.
int tq_check_mapped(const FileState &S, std::int64_t end);

// The same check for another file mapped `len` bytes long through `fd`.
int tq_check_mapped_file(int fd, std::int64_t len, const char *path);

// Frees every journal entry's bytes, those taken back by undo too, and the
// logical file; keeps the array.
void tq_clear_journal(FileState &S);
