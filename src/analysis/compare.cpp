#include <cstring>

#include "analysis/diff_table.h"
#include "core/error.h"
#include "core/mapped_file.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "tbhex.h"

extern "C" int tb_compare(const char *path) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  // Emptied before the path is looked at: every failure below leaves no runs.
  s_n_diffs = 0;
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  MappedFile other;
  const MapFailure failed = tq_open_mapped(path, false, other);
  if (failed.step == MapFailure::kOpen) {
    tq_err("cannot open compare file: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  if (failed.step == MapFailure::kStat) {
    tq_err("fstat failed: %s", path);
    return -1;
  }
  if (failed.step == MapFailure::kMap) {
    tq_err("mmap failed: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  // Both files are read through their descriptors, never their mappings: a
  // file cut during the pass then fails it instead of raising SIGBUS.
  const SideFailure failed_side =
      tq_diff_scan_files(tq_open_file_source(), tq_fd_source(other.fd.get(), other.map.size()));
  if (failed_side.side != 0) return tq_pass_failed(failed_side.failure, failed_side.side == 1 ? S.path : path);
  return 0;
}

extern "C" int tb_compare_count(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return static_cast<int>(s_n_diffs);
}
