// The one open file: its mapping, its journal of staged edits and its
// logical file.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum EditKind : std::int32_t {
  EDIT_WRITE = 0,
  EDIT_INSERT = 1,
  EDIT_DELETE = 2,
};

struct StagedEdit {
  EditKind kind;
  std::int64_t offset;  // in the logical file as it reads after all earlier entries
  unsigned char *data;  // owned copy; null for EDIT_DELETE
  std::int64_t len;     // bytes in data, or bytes to delete
};

struct LogicalFile;  // core/logical.h

struct FileState {
  std::uint32_t is_open;
  std::uint32_t is_rw;
  char *path;                 // copy of the path given at opening
  const unsigned char *map;   // private mapping of the whole file; null when empty
  std::int64_t map_len;
  LogicalFile *logical;       // piece table of the logical file; null when not built
  std::int64_t logical_len;
  std::uint32_t logical_stale;
  StagedEdit *edits;
  std::int64_t n_edits;
  // Entries taken back by tb_undo, kept after the staged ones
  // (edits[n_edits .. n_edits + n_undone), the newest undo first) for tb_redo.
  std::int64_t n_undone;
  std::int64_t edits_cap;
  // The read-only descriptor that opening made (O_RDONLY | O_CLOEXEC |
  // O_NONBLOCK), kept until release so that the file behind the mapping can be
  // read with pread, copied from, and checked with fstat whatever now answers
  // to its path; -1 when no file is open.
  int fd = -1;
  // Device and inode from the fstat at opening: the open file's identity.
  dev_t dev;
  ino_t ino;
  // The bytes every build of the logical file starts from when they are no
  // longer the mapping's: after a failed rewrite of the open file cut it under
  // the mapping, the complete copy of the logical file as it stood then
  // (malloc'ed, owned here). The edits staged up to then are part of it and
  // left the journal. Null while the mapping is the base.
  unsigned char *kept;
  std::int64_t kept_len;
  // Mapped pages from this offset on are zero pages put in after a failed
  // rewrite cut the file under them: they read as 00 and never fault.
  // map_len while the whole mapping is backed by the file.
  std::int64_t map_backed_len;
};

// No file open at load (all zero but fd, which is -1).
extern FileState S;

inline constexpr std::int64_t kMaxStagedEdits = 1000;

// Releases whatever is open, then opens and maps `path` (0: read-only,
// otherwise writable). `path` must not be S.path.
int tq_map(const char *path, int writable);

// Unmaps, frees the journal and the logical file, clears this thread's error.
void tq_release();

// Before mapped bytes below `end` are read: checks with fstat on S.fd that
// the open file still holds those of them that the file backs
// (map_backed_len), since reading a mapped page wholly past the end of the
// file raises SIGBUS. Returns 0, or -1 with
// "file changed on disk: PATH". A file that grew is not a change here: the
// mapping shows the length it had at opening.
int tq_check_mapped(std::int64_t end);

// The same check for another file mapped `len` bytes long through `fd`.
int tq_check_mapped_file(int fd, std::int64_t len, const char *path);

// Frees every journal entry's bytes, those taken back by undo too, and the
// logical file; keeps the array.
void tq_clear_journal();

// Frees the entries taken back by undo: nothing can be redone afterwards.
void tq_forget_undone();
