#include "analysis/align_table.h"
#include "core/error.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "tbhex.h"

namespace {

// The default file's alignment: like the comparison's table, it outlives
// closing and opening, until the next tb_align.
AlignTable &default_table() {
  static AlignTable table;
  return table;
}

char empty_text[1];

bool file_open() {
  if (S.is_open) return true;
  tq_err("no file open");
  return false;
}

}  // namespace

extern "C" int tb_align(const char *path) noexcept {
  if (!file_open()) return -1;
  AlignTable &table = default_table();
  const int fd = tq_pass_fd();
  // Without a descriptor the bytes come from the mapping, whose pages must
  // all be there.
  if (fd < 0 && tq_check_mapped(S.map_len) != 0) {
    table.ops.clear();
    return -1;
  }
  return tq_align_into(table, fd, S.map, S.map_len, S.path, path);
}

extern "C" int64_t tb_align_count(void) noexcept {
  if (!file_open()) return -1;
  return tq_align_count(default_table());
}

extern "C" const char *tb_align_field(int64_t index, const char *field) noexcept {
  if (!file_open()) return empty_text;
  return tq_align_field(default_table(), index, field);
}

extern "C" const char *tb_align_json(int64_t first, int32_t count) noexcept {
  if (!file_open()) return empty_text;
  return tq_align_json(default_table(), first, count);
}

extern "C" const char *tb_align_totals_json(void) noexcept {
  if (!file_open()) return empty_text;
  return tq_align_totals_json(default_table());
}
