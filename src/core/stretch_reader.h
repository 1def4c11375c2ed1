// Reading a whole file front to back, stretch by stretch, with pread through
// its descriptor into one reused buffer, and its holes told apart from its
// data (SEEK_DATA/SEEK_HOLE) so that a pass may skip them unread.
//
// Never through the mapping: another process may cut the file at any moment,
// and a mapped page past the new end raises SIGBUS in the host, checked
// beforehand or not (a truncation unmaps the pages a pass populated). A pread
// of bytes that are gone returns short instead, and the pass fails with
// "file changed on disk: PATH". The copy costs little beside the pass where
// the page cache holds small folios (no fault per 64 KiB); where it holds
// 2 MiB folios a mapped pass would be faster, and that is the price of the
// rule (docs/design.md).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/read_exactly.h"
#include "core/state.h"

enum class ReadMethod {
  automatic,  // pread wherever a descriptor holds the bytes
  map,        // the save's test switch: its copy takes every byte from memory
};

// How the readers cut the file. Process-wide so that tests can shrink the
// sizes to reach every seam in small files; the engine never changes it.
struct ReadTuning {
  ReadMethod method = ReadMethod::automatic;
  // One pread: small enough that the buffer stays in the core's cache
  // between the kernel's copy and the pass's look at it (faster here than
  // 512 KiB and than 64 KiB).
  std::int64_t chunk = std::int64_t{256} << 10;
  // Holes shorter than this are read as data (pread gives their zeros):
  // skipping them would save less than asking where they end costs.
  std::int64_t min_hole = std::int64_t{64} << 10;
  // After data is found, the next question about holes comes at least this
  // far on, so that a file of many small holes costs few lseek calls.
  std::int64_t min_extent = std::int64_t{1} << 20;
  std::int64_t save_buffer = std::int64_t{1} << 20;  // the save's copy of the file, through pread
  // Called after each pread of a pass: where tests change the file in the
  // middle of one.
  void (*after_read)() = nullptr;
};

ReadTuning &tq_read_tuning();

// A buffer for pread, page-aligned: the kernel's copy into a destination not
// aligned to a cache line runs four to five times slower on these machines
// (what malloc returns for large blocks sits 16 bytes past a page).
struct FreeDeleter {
  void operator()(unsigned char *p) const { std::free(p); }
};
using ReadBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

// Null when there is no memory for it.
ReadBuffer tq_read_buffer(std::int64_t size);

// The bytes a pass reads: `len` bytes of the file behind `fd`, or, with no
// descriptor (fd < 0), of the memory at `bytes`. From `zeros_from` on they
// read as 00 without being asked of the file (the zero pages a failed rewrite
// left under the end of the mapping); len when there are none.
struct PassSource {
  int fd;
  const unsigned char *bytes;
  std::int64_t len;
  std::int64_t zeros_from;
};

inline PassSource tq_memory_source(const unsigned char *bytes, std::int64_t len) { return {-1, bytes, len, len}; }
inline PassSource tq_fd_source(int fd, std::int64_t len) { return {fd, nullptr, len, len}; }

// The open file as a pass reads it (S.fd, S.map_len, and S.map_backed_len).
PassSource tq_open_file_source(const FileState &S);

// What read() gives: `len` bytes from the offset asked for, at `bytes`; or,
// with `hole` set, a hole of `len` bytes (all 00, not read); or, with len 0,
// nothing: failure() says why.
struct Stretch {
  const unsigned char *bytes;
  std::int64_t len;
  bool hole = false;
};

class StretchReader {
 public:
  // `max_extra` bounds the `extra` of read().
  StretchReader(const PassSource &source, std::int64_t max_extra);

  // The bytes from `offset` (below len) to the end of the stretch holding it
  // (a chunk, cut at the end of a data extent or hole), plus up to `extra`
  // bytes beyond (fewer at the end of the file). With `holes`, an offset in a
  // hole of at least min_hole bytes gives that hole instead, up to its end.
  // The bytes stay valid until the next call; a later call's offset must not
  // lie before this one's.
  Stretch read(std::int64_t offset, std::int64_t extra, bool holes = false);

  // Why the last read() gave nothing: the errno of the failed pread or
  // lseek, or kCutShort when the file no longer holds the bytes; 0 while
  // every read worked.
  static constexpr int kCutShort = kReadCutShort;
  int failure() const { return failure_; }

  // Copies the bytes [offset, offset + n) (within len) into dst: data with
  // pread straight into dst, holes of at least min_hole as zeros unread. 0,
  // or the failure (as failure()). Call finish() after the last copy.
  int copy(std::int64_t offset, unsigned char *dst, std::int64_t n);

  // To be called when the pass is done: when holes were taken as zeros
  // unread, checks that the file still reaches its length (a file cut
  // meanwhile has no such bytes any more). 0, or the failure.
  int finish();

 private:
  struct Extent {
    std::int64_t start = 0, end = 0;
    bool hole = false;
  };
  bool locate(std::int64_t offset);
  bool fill(unsigned char *dst, std::int64_t from, std::int64_t to);
  bool fail(int why);

  PassSource source_;
  std::int64_t chunk_, min_hole_, min_extent_;
  std::int64_t max_extra_;
  void (*after_read_)();
  Extent extent_;
  Extent pending_;           // the hole known to follow extent_
  bool seekable_ = true;     // lseek answers SEEK_DATA/SEEK_HOLE
  bool took_zeros_ = false;  // some bytes were taken as a hole's zeros
  ReadBuffer buffer_;        // chunk + max_extra bytes, made on first use
  std::int64_t buffer_from_ = 0, buffer_to_ = 0;  // the file bytes it holds
  int failure_ = 0;
};

// Sets the message for a pass over the file at `path` that stopped on
// `failure` (StretchReader::failure(), or kPassStopped): "cancelled" for a
// pass that was told to stop, "file changed on disk: PATH" for a file cut
// short, "read failed: PATH (REASON)" otherwise. Returns -1.
int tq_pass_failed(int failure, const char *path);

// Copies the open file's bytes [offset, offset + n) as opened (within
// S.map_len) into dst with pread, the zeros past S.map_backed_len without
// asking the file. False, with the message of tq_pass_failed, when the file
// no longer holds them or the read fails.
bool tq_read_open_file(const FileState &S, std::int64_t offset, unsigned char *dst, std::int64_t n);

// The descriptor through which the open file's bytes as opened can all be
// read (S.fd), or -1 where only the mapping holds them: after a failed
// rewrite put zero pages under the end of the mapping.
int tq_pass_fd(const FileState &S);
