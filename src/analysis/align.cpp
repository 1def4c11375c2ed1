#include <new>

#include "analysis/align_table.h"
#include "core/error.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "tbhex.h"

void TableDeleter::operator()(AlignTable *t) const { delete t; }

namespace {

char empty_text[1];

// The handle's table, made when first needed; null with "out of memory".
AlignTable *table_of(FileState &S) {
  if (!S.aligned) {
    S.aligned.reset(new (std::nothrow) AlignTable);
    if (!S.aligned) tq_err("out of memory");
  }
  return S.aligned.get();
}

// The open file's table for a reader: null with "no file open" when no file
// is open, or the empty table `none` when no alignment ran yet.
const AlignTable *readable(tb_file *f) {
  static const AlignTable none;
  const FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return nullptr;
  }
  return S.aligned ? S.aligned.get() : &none;
}

}  // namespace

extern "C" int tbf_align(tb_file *f, const char *path) noexcept {
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  AlignTable *table = table_of(S);
  if (table == nullptr) return -1;
  const int fd = tq_pass_fd(S);
  // Without a descriptor the bytes come from the mapping, whose pages must
  // all be there.
  if (fd < 0 && tq_check_mapped(S, S.map_len) != 0) {
    table->ops.clear();
    table->size = table->other_size = 0;
    return -1;
  }
  return tq_align_into(*table, fd, S.map, S.map_len, S.path, path, S.signals);
}

extern "C" int64_t tbf_align_count(tb_file *f) noexcept {
  const AlignTable *t = readable(f);
  return t ? tq_align_count(*t) : -1;
}

extern "C" const char *tbf_align_field(tb_file *f, int64_t index, const char *field) noexcept {
  const AlignTable *t = readable(f);
  return t ? tq_align_field(*t, index, field) : empty_text;
}

extern "C" const char *tbf_align_json(tb_file *f, int64_t first, int32_t count) noexcept {
  const AlignTable *t = readable(f);
  return t ? tq_align_json(*t, first, count) : empty_text;
}

extern "C" const char *tbf_align_totals_json(tb_file *f) noexcept {
  const AlignTable *t = readable(f);
  return t ? tq_align_totals_json(*t) : empty_text;
}

extern "C" int tb_align(const char *path) noexcept { return tbf_align(tq_default_file(), path); }

extern "C" int64_t tb_align_count(void) noexcept { return tbf_align_count(tq_default_file()); }

extern "C" const char *tb_align_field(int64_t index, const char *field) noexcept {
  return tbf_align_field(tq_default_file(), index, field);
}

extern "C" const char *tb_align_json(int64_t first, int32_t count) noexcept {
  return tbf_align_json(tq_default_file(), first, count);
}

extern "C" const char *tb_align_totals_json(void) noexcept { return tbf_align_totals_json(tq_default_file()); }
