/*
 * Turns one run recorded by the last comparison into text, either its offset or the bytes of one
 * side in hex. It reads the handle's DiffTable without changing it, so an index stays valid until
 * the next comparison refills the table.
 */
#include <cstdio>
#include <cstring>

#include "analysis/diff_table.h"
#include "core/error.h"
#include "core/hex_pairs.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "tbhex.h"

namespace {

// Two digits per byte, cut to whole bytes that fit the buffer with its NUL.
void write_hex(char *out, const unsigned char *bytes, std::int64_t len) {
  // Two characters per byte use at most kCompareFieldOutSize - 4, which leaves room for the NUL.
  constexpr std::int64_t kMaxBytes = (kCompareFieldOutSize - 4) / 2;
  if (len > kMaxBytes) len = kMaxBytes;
  *hex_pairs::put_pairs(out, bytes, len) = '\0';
}

}  // namespace

extern "C" const char *tbf_compare_field(tb_file *f, int32_t index, const char *field) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::compare_field);
  if (call.stop != nullptr) return call.stop;
  const DiffTable *table = call.file->diffs.get();
  char *const out = call.out;
  std::int64_t i = index;
  // A handle that has no table yet gets the same error as a bad index.
  if (table == nullptr || i < 0 || i >= table->n_diffs) {
    tq_err("diff index out of range");
    return out;
  }
  if (field == nullptr) return out;
  const DiffRecord &run = table->diffs[i];
  if (std::strcmp(field, "offset") == 0) {
    // Padded to sixteen digits: offset 4096 becomes 0x0000000000001000.
    std::snprintf(out, kCompareFieldOutSize, "0x%016llx", static_cast<unsigned long long>(run.offset));
  } else if (std::strcmp(field, "this_hex") == 0) {
    write_hex(out, run.this_bytes, run.len);
  } else if (std::strcmp(field, "other_hex") == 0) {
    write_hex(out, run.other_bytes, run.len);
  } else {
    tq_err("unknown field: %s (offset|this_hex|other_hex)", field);
  }
  return out;
}

extern "C" const char *tb_compare_field(int32_t index, const char *field) noexcept {
  return tbf_compare_field(tq_default_file(), index, field);
}
