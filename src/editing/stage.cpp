/*
 * Turns each write, insert or delete request into one journal entry; the file itself is not
 * touched here. Hex text is parsed into a temporary buffer and raw bytes are checked for null and
 * size, then both go through tq_stage, as deletes do with a length and no bytes. tq_stage checks
 * the file state, offset and limit, appends, and only then lets the logical view follow. The tb_
 * functions do the same on the default handle.
 */
#include "editing/stage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/error.h"
#include "core/hex_parse.h"
#include "core/logical.h"
#include "tbhex.h"

namespace {

// Parses the text before anything else is looked at, so a bad text is
// reported even when no file is open.
int stage_hex(FileState &S, EditKind kind, const char *hex_bytes, std::int64_t offset) {
  if (hex_bytes == nullptr) {
    tq_err("NULL hex_bytes");
    return -1;
  }
  unsigned char *bytes = nullptr;
  std::int64_t count = 0;
  if (tq_parse_hex_plain(hex_bytes, &count, &bytes) != 0) return -1;
  // The journal takes its own copy of the bytes, so the parsed buffer is freed whether or not
  // staging succeeded.
  int rc = tq_stage(S, kind, offset, bytes, count);
  std::free(bytes);
  return rc;
}

}  // namespace

bool tq_journal_editable(const FileState &S) {
  // Openness is tested first, so a handle with no file reports that rather than a read-only file.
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

int tq_stage(FileState &S, EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len) {
  if (!tq_journal_editable(S)) return -1;
  if (offset < 0) {
    tq_err("negative offset");
    return -1;
  }
  // A limit of zero or less means no limit. With a limit of 3, the third entry is accepted because
  // two are staged, and the fourth is refused.
  if (S.max_edits > 0 && S.journal.n_edits() >= S.max_edits) {
    tq_err("staged edits cap reached (%d)", static_cast<int>(S.max_edits));
    return -1;
  }
  if (!S.journal.append(kind, offset, bytes, len)) {
    tq_err("out of memory");
    return -1;
  }
  // Reached only once the entry is in the journal; every earlier return leaves the logical view
  // alone. Redo makes the same call after restaging an entry.
  tq_logical_follow(S);
  return 0;
}

namespace {

// The byte twins of the hex functions: the same checks after the text's.
int stage_bytes(FileState &S, EditKind kind, std::int64_t offset, const void *bytes, std::size_t n) {
  if (bytes == nullptr) {
    tq_err("NULL bytes");
    return -1;
  }
  // No object is larger; the copy could never be made.
  if (n > static_cast<std::size_t>(PTRDIFF_MAX)) {
    tq_err("out of memory");
    return -1;
  }
  // The size check above keeps this cast from turning a huge size_t into a negative length.
  return tq_stage(S, kind, offset, static_cast<const unsigned char *>(bytes), static_cast<std::int64_t>(n));
}

}  // namespace

extern "C" int tbf_write_bytes(tb_file *f, int64_t offset, const void *bytes, size_t n) noexcept {
  return stage_bytes(tq_state(f), EDIT_WRITE, offset, bytes, n);
}

extern "C" int tbf_insert_bytes(tb_file *f, int64_t offset, const void *bytes, size_t n) noexcept {
  return stage_bytes(tq_state(f), EDIT_INSERT, offset, bytes, n);
}

extern "C" int tb_write_bytes(int64_t offset, const void *bytes, size_t n) noexcept {
  return tbf_write_bytes(tq_default_file(), offset, bytes, n);
}

extern "C" int tb_insert_bytes(int64_t offset, const void *bytes, size_t n) noexcept {
  return tbf_insert_bytes(tq_default_file(), offset, bytes, n);
}

extern "C" int tbf_write(tb_file *f, const char *hex_bytes, int64_t offset) noexcept {
  return stage_hex(tq_state(f), EDIT_WRITE, hex_bytes, offset);
}

extern "C" int tbf_insert(tb_file *f, const char *hex_bytes, int64_t offset) noexcept {
  return stage_hex(tq_state(f), EDIT_INSERT, hex_bytes, offset);
}

extern "C" int tbf_delete(tb_file *f, int64_t offset, int64_t length) noexcept {
  // Checked before the handle's state, so a negative length is reported even when no file is open.
  // Zero passes on to tq_stage.
  if (length < 0) {
    tq_err("negative length");
    return -1;
  }
  return tq_stage(tq_state(f), EDIT_DELETE, offset, nullptr, length);
}

extern "C" int tb_write(const char *hex_bytes, int64_t offset) noexcept {
  return tbf_write(tq_default_file(), hex_bytes, offset);
}

extern "C" int tb_insert(const char *hex_bytes, int64_t offset) noexcept {
  return tbf_insert(tq_default_file(), hex_bytes, offset);
}

extern "C" int tb_delete(int64_t offset, int64_t length) noexcept { return tbf_delete(tq_default_file(), offset, length); }
