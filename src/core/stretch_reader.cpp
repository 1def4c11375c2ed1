#include "core/stretch_reader.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/state.h"

namespace {

long minor_faults() {
  rusage ru {};
  if (getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
  return ru.ru_minflt;
}

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

}  // namespace

int tq_pass_failed(int failure, const char *path) {
  if (failure == StretchReader::kCutShort)
    tq_err("file changed on disk: %s", path);
  else
    tq_err_sys(failure, "read failed: %s (%s)", path, std::strerror(failure));
  return -1;
}

int tq_pass_fd(const FileState &S) { return S.map_backed_len == S.map_len ? S.fd : -1; }

ReadTuning &tq_read_tuning() {
  static ReadTuning tuning;
  return tuning;
}

ReadBuffer tq_read_buffer(std::int64_t size) {
  constexpr std::size_t kAlign = 4096;
  const std::size_t bytes = (static_cast<std::size_t>(size) + kAlign - 1) / kAlign * kAlign;
  return ReadBuffer(static_cast<unsigned char *>(std::aligned_alloc(kAlign, bytes > 0 ? bytes : kAlign)));
}

ReadChooser::ReadChooser() : tuning_(tq_read_tuning()), probe_gap_(tuning_.segment) {}

std::int64_t ReadChooser::now_ns() const {
  if (tuning_.cpu_ns != nullptr) return tuning_.cpu_ns();
  timespec ts {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void ReadChooser::judge_finished_segment() {
  if (!measuring_) return;
  measuring_ = false;
  const long faults = minor_faults() - faults_at_start_;
  const std::int64_t ns = now_ns() - ns_at_start_;
  const std::int64_t bytes = (segment_ + 1) * tuning_.segment - first_offset_;
  // A sliver at the start of a pass says too little to go on.
  if (4 * bytes < tuning_.segment) return;
  const double per_byte = static_cast<double>(ns) / static_cast<double>(bytes);
  if (pread_) {
    pread_ns_per_byte_ = per_byte;
    return;
  }
  map_ns_per_byte_ = per_byte;
  map_costly_ = static_cast<std::int64_t>(faults) * kMiB > tuning_.max_faults_per_mib * bytes;
}

void ReadChooser::choose_automatically() {
  judge_finished_segment();
  if (!map_costly_) {
    // Cheap to map (large folios, or pages mapped already): nothing beats it.
    pread_ = false;
    probe_gap_ = tuning_.segment;
    since_probe_ = 0;
  } else if (pread_ns_per_byte_ < 0) {
    pread_ = true;  // costly to map and pread not tried yet
    probing_ = true;
    since_probe_ = 0;
  } else {
    // pread must win by a margin: pages left mapped serve later reads too.
    const bool pread_better = pread_ns_per_byte_ * 20 < map_ns_per_byte_ * 19;
    if (probing_ && pread_better == pread_) probe_gap_ = tuning_.segment;  // the probe won: watch closely
    probing_ = false;
    if (since_probe_ >= probe_gap_) {
      pread_ = !pread_better;  // the other method gets another try
      probing_ = true;
      probe_gap_ = std::min(2 * probe_gap_, tuning_.probe_every);
      since_probe_ = 0;
    } else {
      pread_ = pread_better;
      since_probe_ += tuning_.segment;
    }
  }
  measuring_ = true;
  faults_at_start_ = minor_faults();
  ns_at_start_ = now_ns();
}

bool ReadChooser::use_pread(std::int64_t offset) {
  const std::int64_t segment = offset / tuning_.segment;
  if (segment == segment_) return pread_;
  switch (tuning_.method) {
    case ReadMethod::map:
      pread_ = false;
      break;
    case ReadMethod::pread:
      pread_ = true;
      break;
    case ReadMethod::alternate:
      pread_ = segment % 2 == 1;
      break;
    case ReadMethod::automatic:
      choose_automatically();
      break;
  }
  segment_ = segment;
  first_offset_ = offset;
  return pread_;
}

StretchReader::StretchReader(ReadChooser &chooser, int fd, const unsigned char *map, std::int64_t len,
                             std::int64_t max_extra)
    : chooser_(chooser), fd_(fd), map_(map), len_(len), max_extra_(max_extra) {}

Stretch StretchReader::read(std::int64_t offset, std::int64_t extra) {
  const ReadTuning &t = chooser_.tuning();
  extra = std::min(extra, max_extra_);
  const bool pread_wanted = chooser_.use_pread(offset) && fd_ >= 0;
  const std::int64_t unit = pread_wanted ? t.chunk : t.segment;
  const std::int64_t end = std::min(len_, (offset / unit + 1) * unit + extra);
  const std::int64_t n = end - offset;
  if (pread_wanted && !no_buffer_) {
    if (buffer_ == nullptr) {
      buffer_ = tq_read_buffer(t.chunk + max_extra_);
      no_buffer_ = buffer_ == nullptr;
    }
    if (buffer_ != nullptr) {
      // A file cut short underneath since the pass began stops it: the
      // mapped pages past the new end would fault.
      failure_ = tq_read_exactly(fd_, buffer_.get(), n, offset);
      if (failure_ != 0) return {nullptr, 0};
      return {buffer_.get(), n};
    }
  }
  return {map_ + offset, n};
}
