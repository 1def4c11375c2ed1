#include "editing/stage.h"

#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/hex_parse.h"
#include "tbhex.h"

namespace {

constexpr std::int64_t kFirstCapacity = 64;

// Grows the array when it is full: 64 entries first, then doubling. The
// entries' bytes are separate blocks, so pieces of the logical file that point
// into them stay valid when the array moves.
bool make_room() {
  if (S.n_edits < S.edits_cap) return true;
  std::int64_t cap = S.edits_cap == 0 ? kFirstCapacity : S.edits_cap * 2;
  void *grown = std::realloc(S.edits, static_cast<std::size_t>(cap) * sizeof(StagedEdit));
  if (grown == nullptr) return false;
  S.edits = static_cast<StagedEdit *>(grown);
  S.edits_cap = cap;
  return true;
}

// Parses the text before anything else is looked at, so a bad text is
// reported even when no file is open.
int stage_hex(EditKind kind, const char *hex_bytes, std::int64_t offset) {
  if (hex_bytes == nullptr) {
    tq_err("NULL hex_bytes");
    return -1;
  }
  unsigned char *bytes = nullptr;
  std::int64_t count = 0;
  if (tq_parse_hex_plain(hex_bytes, &count, &bytes) != 0) return -1;
  int rc = tq_stage(kind, offset, bytes, count);
  std::free(bytes);
  return rc;
}

}  // namespace

bool tq_journal_editable() {
  if (!S.is_open) {
    tq_err("no file open");
    return false;
  }
  if (!S.is_rw) {
    tq_err("file opened read-only - use tb_open_rw");
    return false;
  }
  return true;
}

int tq_stage(EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len) {
  if (!tq_journal_editable()) return -1;
  if (offset < 0) {
    tq_err("negative offset");
    return -1;
  }
  if (S.n_edits >= kMaxStagedEdits) {
    tq_err("staged edits cap reached (%d)", static_cast<int>(kMaxStagedEdits));
    return -1;
  }
  if (!make_room()) {
    tq_err("out of memory");
    return -1;
  }
  unsigned char *copy = nullptr;
  if (bytes != nullptr && len > 0) {
    copy = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(len)));
    if (copy == nullptr) {
      tq_err("out of memory");
      return -1;
    }
    std::memcpy(copy, bytes, static_cast<std::size_t>(len));
  }
  // A new edit ends the history that could be redone; its slot is the first
  // undone entry's.
  tq_forget_undone();
  StagedEdit &e = S.edits[S.n_edits];
  e.kind = kind;
  e.offset = offset;
  e.len = len;
  e.data = copy;
  S.logical_stale = 1;
  ++S.n_edits;
  return 0;
}

extern "C" int tb_write(const char *hex_bytes, int64_t offset) noexcept {
  return stage_hex(EDIT_WRITE, hex_bytes, offset);
}

extern "C" int tb_insert(const char *hex_bytes, int64_t offset) noexcept {
  return stage_hex(EDIT_INSERT, hex_bytes, offset);
}

extern "C" int tb_delete(int64_t offset, int64_t length) noexcept {
  if (length < 0) {
    tq_err("negative length");
    return -1;
  }
  return tq_stage(EDIT_DELETE, offset, nullptr, length);
}
