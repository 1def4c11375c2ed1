/*
 * Reads bytes of the logical file, staged edits included, from a given handle or the default one;
 * a null handle resolves to a state that is never open, so it fails there.
 */
#include "core/error.h"
#include "core/logical.h"
#include "core/state.h"
#include "tbhex.h"

extern "C" int64_t tbf_read(tb_file *f, int64_t offset, void *dst, int64_t len) noexcept {
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  if (dst == nullptr) {
    tq_err("NULL buffer");
    return -1;
  }
  if (offset < 0 || len < 0) {
    tq_err("negative offset or length");
    return -1;
  }
  return tq_logical_read(S, offset, static_cast<unsigned char *>(dst), len);
}

extern "C" int64_t tb_read(int64_t offset, void *dst, int64_t len) noexcept {
  return tbf_read(tq_default_file(), offset, dst, len);
}
