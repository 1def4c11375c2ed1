#include <cstdio>

#include "core/error.h"
#include "core/hex_pairs.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "tbhex.h"

namespace {

constexpr std::size_t kRoom = kStagedOutSize - 1;    // formatting room, terminator included
constexpr std::int64_t kShownBytes = 64;

// The first 64 bytes of an entry as lowercase hex pairs.
void show_bytes(const StagedEdit &e, char (&shown)[2 * kShownBytes + 1]) {
  std::int64_t n = e.data == nullptr ? 0 : e.len < kShownBytes ? e.len : kShownBytes;
  *hex_pairs::put_pairs(shown, e.data, n) = '\0';
}

}  // namespace

extern "C" const char *tbf_staged_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::staged);
  if (call.stop != nullptr) return call.stop;
  const FileState &S = *call.file;
  char *const out = call.out;
  if (S.journal.n_edits() == 0) {
    std::snprintf(out, kStagedOutSize, "[]");
    return out;
  }
  std::size_t len = 0;
  std::int64_t n = S.journal.n_edits() < kMaxStagedEdits ? S.journal.n_edits() : kMaxStagedEdits;
  for (std::int64_t i = 0; i < n; ++i) {
    const StagedEdit &e = S.journal[i];
    const char *begin = i == 0 ? "[{" : ", {";
    int wrote;
    if (e.kind == EDIT_DELETE) {
      wrote = std::snprintf(out + len, kRoom - len, "%s\"op\":\"delete\",\"offset\":\"0x%012llx\",\"len\":%lld}", begin,
                            static_cast<unsigned long long>(e.offset), static_cast<long long>(e.len));
    } else {
      char shown[2 * kShownBytes + 1];
      show_bytes(e, shown);
      wrote = std::snprintf(out + len, kRoom - len,
                            "%s\"op\":\"%s\",\"offset\":\"0x%012llx\",\"len\":%lld,\"bytes\":\"%s\"}", begin,
                            e.kind == EDIT_WRITE ? "write" : "insert", static_cast<unsigned long long>(e.offset),
                            static_cast<long long>(e.len), shown);
    }
    if (wrote > 0) len += static_cast<std::size_t>(wrote);
    if (len > kRoom - 1) {
      out[0] = '\0';
      return out;
    }
  }
  std::snprintf(out + len, kRoom - len, "]");
  return out;
}

extern "C" const char *tb_staged_json(void) noexcept { return tbf_staged_json(tq_default_file()); }
