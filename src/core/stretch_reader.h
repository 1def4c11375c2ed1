// Reading a whole file front to back, stretch by stretch, through whichever
// of its private mapping and pread costs less right now.
//
// Touching a private mapping costs one minor fault per folio-sized piece of
// the page cache the kernel can map at once: next to nothing for 2 MiB folios
// (mapped whole), but more than a pread copy for files written in small
// chunks, whose page cache is all 4 KiB folios. Nothing cheap tells the two
// apart beforehand, so the reader measures: it maps segment after segment,
// counts the minor faults each one cost, and reads through a small reused
// buffer while the mapping costs too much, looking at the mapping again now and
// then because one file's page cache can mix both kinds.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

enum class ReadMethod {
  automatic,  // measured, as above
  map,        // always the mapping
  pread,      // always pread (where there is a descriptor)
  alternate,  // mapping and pread by turns, stretch by stretch: both seams
};

// How the readers cut the file and decide. Process-wide so that tests can
// force each method in turn and shrink the sizes to reach every seam in small
// files; the engine itself never changes it.
struct ReadTuning {
  ReadMethod method = ReadMethod::automatic;
  std::int64_t segment = std::int64_t{16} << 20;       // judged as a whole; a multiple of chunk
  std::int64_t chunk = std::int64_t{512} << 10;        // one pread
  // After a costly segment the mapping is tried again after one segment of
  // pread, then after twice as much each time it is still costly, up to this.
  std::int64_t probe_every = std::int64_t{256} << 20;
  std::int64_t max_faults_per_mib = 12;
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
// (the two sides of a comparison) share one: faults are counted per thread,
// so they are judged together, and a pair of files that together fault more
// than the limit both switch to pread.
class ReadChooser {
 public:
  ReadChooser();

  // Whether the segment holding `offset` is read with pread; offsets asked
  // for never go back to an earlier segment.
  bool use_pread(std::int64_t offset);
  const ReadTuning &tuning() const { return tuning_; }

 private:
  void judge_finished_segment();

  ReadTuning tuning_;
  std::int64_t segment_ = -1;       // index of the current segment
  std::int64_t first_offset_ = 0;   // first offset asked for in it
  bool pread_ = false;              // the current segment's method
  bool measuring_ = false;          // a mapped segment whose faults are being counted
  long faults_at_start_ = 0;
  std::int64_t pread_since_ = 0;    // bytes read through pread since the last probe
  std::int64_t probe_gap_;          // pread bytes before the next probe, up to probe_every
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
  // call's offset must not lie before this one's.
  Stretch read(std::int64_t offset, std::int64_t extra);

 private:
  ReadChooser &chooser_;
  int fd_;
  const unsigned char *map_;
  std::int64_t len_;
  std::int64_t max_extra_;
  ReadBuffer buffer_;     // chunk + max_extra bytes, made on first pread
  bool no_buffer_ = false;                   // allocation failed: the mapping it is
};

// The descriptor through which a whole-file pass may read the open file
// (S.fd), or -1 where only the mapping holds the bytes as opened: after a
// failed rewrite put zero pages under the end of the mapping.
int tq_pass_fd();
