/*
 * Compares the open file with a second one and keeps the result in a table owned by the handle,
 * which the count, total and size calls read later. tbf_compare does all the scanning, streaming
 * both files through tq_diff_scan_files. The readers only look at the stored table and answer 0
 * while the handle has none. The tb_ functions run the same code on the default file.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "analysis/diff_table.h"
#include "core/error.h"
#include "core/mapped_file.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "tbhex.h"

extern "C" int tbf_compare(tb_file *f, const char *path) noexcept {
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  if (!S.diffs) {
    // One table is about 1.4 MB (10000 inline records of 144 bytes), so it is allocated at the
    // first comparison and reused afterwards. The nothrow form matters because an exception
    // leaving this noexcept function would end the process.
    S.diffs.reset(new (std::nothrow) DiffTable);
    if (!S.diffs) {
      tq_err("out of memory");
      return -1;
    }
  }
  // Emptied before the path is looked at: every failure below leaves no runs.
  S.diffs->n_diffs = 0;
  S.diffs->this_len = S.diffs->other_len = S.diffs->common_bytes = S.diffs->common_runs = 0;
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  MappedFile other;
  const MapFailure failed = tq_open_mapped(path, false, other);
  if (failed.step == MapFailure::kOpen) {
    tq_err_sys(failed.error, "cannot open compare file: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  if (failed.step == MapFailure::kStat) {
    tq_err_sys(failed.error, "fstat failed: %s", path);
    return -1;
  }
  if (failed.step == MapFailure::kMap) {
    // For a directory the code becomes TB_ERR_IS_DIRECTORY through EISDIR, while the text still
    // describes failed.error.
    tq_err_sys(failed.directory ? EISDIR : failed.error, "mmap failed: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  // Both files are read through their descriptors, never their mappings: a
  // file cut during the pass then fails it instead of raising SIGBUS.
  PassMeter meter(std::max(S.map_len, other.map.size()), &S.signals);
  if (!meter.reached(0)) return tq_pass_failed(kPassStopped, S.path);
  const SideFailure failed_side = tq_diff_scan_files(*S.diffs, tq_open_file_source(S),
                                                     tq_fd_source(other.fd.get(), other.map.size()), &meter);
  // Must come before the test of side: a cancel is returned with side 0, which that test alone
  // would take for success.
  if (failed_side.failure == kPassStopped) return tq_pass_failed(kPassStopped, S.path);
  if (failed_side.side != 0) return tq_pass_failed(failed_side.failure, failed_side.side == 1 ? S.path : path);
  return 0;
}

extern "C" int tbf_compare_count(tb_file *f) noexcept {
  const FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  // The cast cannot overflow, since the table holds at most kMaxDiffRuns (10000) runs.
  return S.diffs ? static_cast<int>(S.diffs->n_diffs) : 0;
}

extern "C" int tbf_compare_total(tb_file *f, int64_t *bytes, int64_t *runs) noexcept {
  const FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  // These cover only the shorter length: with files of 100 and 120 bytes, the last 20 bytes may
  // add runs to the table but nothing here.
  if (bytes != nullptr) *bytes = S.diffs ? S.diffs->common_bytes : 0;
  if (runs != nullptr) *runs = S.diffs ? S.diffs->common_runs : 0;
  return 0;
}

extern "C" int tbf_compare_sizes(tb_file *f, int64_t *size, int64_t *other_size) noexcept {
  const FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  if (size != nullptr) *size = S.diffs ? S.diffs->this_len : 0;
  if (other_size != nullptr) *other_size = S.diffs ? S.diffs->other_len : 0;
  return 0;
}

extern "C" int tb_compare(const char *path) noexcept { return tbf_compare(tq_default_file(), path); }

extern "C" int tb_compare_total(int64_t *bytes, int64_t *runs) noexcept {
  return tbf_compare_total(tq_default_file(), bytes, runs);
}

extern "C" int tb_compare_sizes(int64_t *size, int64_t *other_size) noexcept {
  return tbf_compare_sizes(tq_default_file(), size, other_size);
}

extern "C" int tb_compare_count(void) noexcept { return tbf_compare_count(tq_default_file()); }
