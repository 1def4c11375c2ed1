// Reading a whole file front to back, stretch by stretch, through whichever
// of its private mapping and pread costs less right now.
//
// Touching a private mapping costs one minor fault per folio-sized piece of
// the page cache the kernel can map at once: next to nothing for 2 MiB folios
// (mapped whole), but a fault per 64 KiB for files written in small chunks,
// whose page cache is all 4 KiB folios. A pread copy costs no fault but a copy,
// and which of the two is cheaper for small folios depends on the machine and
// on what else is running (the copy competes for memory bandwidth). So the
// reader measures: it maps segment after segment and counts the minor faults
// each one cost; while the mapping is cheap it stays on it, and once it is
// costly it reads a segment with pread and keeps whichever of the two took
// less of the thread's time per byte, trying the other again now and then,
// because conditions change and one file's page cache can mix both kinds.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/read_exactly.h"
#include "core/state.h"

enum class ReadMethod {
  automatic,  // measured, as above
  map,        // always the mapping
  pread,      // always pread (where there is a descriptor)
  alternate,  // mapping and pread by turns, segment by segment: both seams
};

// How the readers cut the file and decide. Process-wide so that tests can
// force each method in turn and shrink the sizes to reach every seam in small
// files; the engine itself never changes it.
struct ReadTuning {
  ReadMethod method = ReadMethod::automatic;
  std::int64_t segment = std::int64_t{16} << 20;       // judged as a whole; a multiple of chunk
  std::int64_t chunk = std::int64_t{512} << 10;        // one pread
  // The method not in use is tried again after one segment, then after twice
  // as much each time the choice stands, up to this.
  std::int64_t probe_every = std::int64_t{256} << 20;
  // Below this many faults per MiB the mapping is cheap: nothing beats it.
  std::int64_t max_faults_per_mib = 12;
  // The thread's CPU time in nanoseconds, by which the two methods are
  // weighed; tests put a clock of their own here.
  std::int64_t (*cpu_ns)() = nullptr;
  std::int64_t save_buffer = std::int64_t{1} << 20;  // the save's copy of the file, through pread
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

// Chooses the method for each segment of one pass. Readers walked in step
// (the two sides of a comparison) share one: faults and time are counted per
// thread, so the two files are judged together.
class ReadChooser {
 public:
  ReadChooser();

  // Whether the segment holding `offset` is read with pread; offsets asked
  // for never go back to an earlier segment.
  bool use_pread(std::int64_t offset);
  const ReadTuning &tuning() const { return tuning_; }

 private:
  void judge_finished_segment();
  void choose_automatically();
  std::int64_t now_ns() const;

  ReadTuning tuning_;
  std::int64_t segment_ = -1;      // index of the current segment
  std::int64_t first_offset_ = 0;  // first offset asked for in it
  bool pread_ = false;             // the current segment's method
  bool measuring_ = false;
  long faults_at_start_ = 0;
  std::int64_t ns_at_start_ = 0;
  bool map_costly_ = false;        // the last mapped segment faulted too much
  bool probing_ = false;           // the current segment tries the method not chosen
  double map_ns_per_byte_ = -1;    // of the last segment of each method; -1: none yet
  double pread_ns_per_byte_ = -1;
  std::int64_t since_probe_ = 0;   // bytes read since the other method was last tried
  std::int64_t probe_gap_;         // bytes before it is tried again
};

// The bytes of a file from `offset`: a view of the mapping, or of the reader's
// buffer, valid until the next call.
struct Stretch {
  const unsigned char *bytes;
  std::int64_t len;
};

class StretchReader {
 public:
  // `fd` reads the same file as `map` (`len` bytes); with `fd` < 0 every
  // stretch comes from the mapping. `max_extra` bounds the `extra` of read().
  StretchReader(ReadChooser &chooser, int fd, const unsigned char *map, std::int64_t len, std::int64_t max_extra);

  // The bytes from `offset` (below len) to the end of the stretch holding it,
  // plus up to `extra` bytes beyond (fewer at the end of the file). A later
  // call's offset must not lie before this one's. {nullptr, 0} when a pread
  // failed or came up short: failure() says why, and the pass must stop, since
  // the mapped pages behind bytes that the file cannot give raise SIGBUS.
  Stretch read(std::int64_t offset, std::int64_t extra);

  // Why the last read() gave no bytes: the errno of the failed pread, or
  // kCutShort when the file no longer holds them; 0 while every read worked.
  static constexpr int kCutShort = kReadCutShort;
  int failure() const { return failure_; }

 private:
  ReadChooser &chooser_;
  int fd_;
  const unsigned char *map_;
  std::int64_t len_;
  std::int64_t max_extra_;
  ReadBuffer buffer_;     // chunk + max_extra bytes, made on first pread
  bool no_buffer_ = false;                   // allocation failed: the mapping it is
  int failure_ = 0;
};

// Sets the message for a pass over the file at `path` that stopped on
// `failure` (StretchReader::failure()): "file changed on disk: PATH" for a
// file cut short, "read failed: PATH (REASON)" otherwise. Returns -1.
int tq_pass_failed(int failure, const char *path);

// The descriptor through which a whole-file pass may read the open file
// (S.fd), or -1 where only the mapping holds the bytes as opened: after a
// failed rewrite put zero pages under the end of the mapping.
int tq_pass_fd(const FileState &S);
