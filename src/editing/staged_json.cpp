#include <algorithm>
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

// A range lists at most this many entries, which always fit the buffer: an
// entry takes at most 212 characters.
constexpr std::int64_t kMaxRangeEntries = 1000;

// Writes entries [first, first + count) of the journal (all there) into
// `out` as the listing. False, with the message and `out` emptied, when they
// do not fit; a range of at most kMaxRangeEntries always does.
bool list_entries(const Journal &journal, std::int64_t first, std::int64_t count, char *out) {
  if (count == 0) {
    std::snprintf(out, kStagedOutSize, "[]");
    return true;
  }
  std::size_t len = 0;
  for (std::int64_t i = first; i < first + count; ++i) {
    const StagedEdit &e = journal[i];
    const char *begin = i == first ? "[{" : ", {";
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
      tq_err("too many staged edits to list at once (%lld)", static_cast<long long>(count));
      return false;
    }
  }
  std::snprintf(out + len, kRoom - len, "]");
  return true;
}

}  // namespace

extern "C" const char *tbf_staged_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::staged);
  if (call.stop != nullptr) return call.stop;
  const Journal &journal = call.file->journal;
  list_entries(journal, 0, journal.n_edits(), call.out);
  return call.out;
}

extern "C" const char *tbf_staged_json_range(tb_file *f, int64_t first, int32_t count) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::staged);
  if (call.stop != nullptr) return call.stop;
  if (first < 0 || count < 0) {
    tq_err("negative index or count");
    return call.out;
  }
  const Journal &journal = call.file->journal;
  const std::int64_t left = first < journal.n_edits() ? journal.n_edits() - first : 0;
  const std::int64_t n = std::min({std::int64_t{count}, kMaxRangeEntries, left});
  list_entries(journal, first, n, call.out);
  return call.out;
}

extern "C" int64_t tbf_staged_count(tb_file *f) noexcept {
  const FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return S.journal.n_edits();
}

extern "C" const char *tb_staged_json(void) noexcept { return tbf_staged_json(tq_default_file()); }

