// Writing bytes of the logical file, or of one file into another, through one
// fixed buffer with pwrite at the offsets they belong at: the save's only way
// of moving bytes, so that no route holds more of the file in memory than
// that buffer whatever the file's size.
#pragma once

#include <cstdint>
#include <vector>

#include "core/save_calls.h"

#include "core/logical.h"
#include "core/read_exactly.h"
#include "core/state.h"

class Checksum;

// What a copy does with the holes of the file it reads: reads them as zeros;
// leaves them unwritten (the destination is a new file, where they read as
// zeros and take no room); or punches them into the destination, which then
// reads zeros there and gives the room back (where the file system cannot
// punch, zeros are written).
enum class Holes { kRead, kSkip, kPunch };

// Where the bytes of the mapping that pieces refer to are read from.
struct BaseSource {
  int fd = -1;                          // read with pread; -1: from the mapping itself
  const unsigned char *map = nullptr;   // the mapping the pieces point into
  std::int64_t map_len = 0;
  // Mapped offsets from `from` on are read from `aside` at offset
  // (offset - from + at), those before it from `fd` at the same offset: where
  // the old bytes of the open file were copied before the file itself is
  // overwritten.
  int aside = -1;
  std::int64_t from = INT64_MAX;
  std::int64_t at = 0;
  // What becomes of the holes of `fd` and of `aside`.
  Holes holes = Holes::kRead;
};

// A range [begin, end) of a file.
struct ByteRange {
  std::int64_t begin;
  std::int64_t end;
  std::int64_t len() const { return end - begin; }
};

// Writes the logical bytes of each of `ranges` (sorted, disjoint, in logical
// offsets) to `out` at the same offsets; `out` < 0 writes nothing. Each byte
// written is fed to `sum` when it is not null, holes as zeros; the ranges that
// hold data (not from a hole) are added to `data` when it is not null. Returns 0,
// kSourceCutShort when the source no longer holds bytes of the mapping (cut
// short underneath), or the errno of the call that failed. The logical file
// must be fresh.
inline constexpr int kSourceCutShort = kReadCutShort;
int tq_write_logical(const FileState &S, int out, const std::vector<ByteRange> &ranges, const BaseSource &source,
                     Checksum *sum, std::vector<ByteRange> *data = nullptr);

// The same for any list of pieces laid end to end.
int tq_write_pieces(int out, const std::vector<Piece> &pieces, const std::vector<ByteRange> &ranges,
                    const BaseSource &source, Checksum *sum, std::vector<ByteRange> *data = nullptr);

// Writes the whole logical file to `out` with write, from wherever it stands:
// for what has no offsets (a pipe, a terminal). Returns as tq_write_logical.
int tq_stream_logical(const FileState &S, int out, const BaseSource &source);

// Copies `n` bytes of `in` from `from` to `out` at `to` (`out` < 0: reads
// only), its holes as `holes` says, feeding the bytes to `sum` when not null.
// Returns 0, kSourceCutShort when `in` ends early, or the errno of the call
// that failed.
int tq_copy_bytes(int in, std::int64_t from, int out, std::int64_t to, std::int64_t n, Holes holes, Checksum *sum);

// Writes `len` bytes at `offset`, each call given everything not yet written.
// Returns 0, or the errno of the write that failed.
int tq_pwrite_all(int fd, const unsigned char *bytes, std::int64_t len, std::int64_t offset);

// tq_read_exactly through the save's table.
inline int tq_pread_exactly(int fd, unsigned char *dst, std::int64_t n, std::int64_t offset) {
  return tq_read_exactly(fd, dst, n, offset, tq_save_calls.pread);
}

// fsync, where the file supports it: EINVAL means it cannot be synced (a pipe,
// a character device), which is no failure. 0 or errno.
int tq_sync(int fd);

// Makes the entries of the directory `dir` (any descriptor of it, O_PATH
// too) durable. A directory that the caller cannot open for reading cannot be
// synced at all, which is left as it is (EACCES). 0 or errno.
int tq_sync_dir(int dir);
