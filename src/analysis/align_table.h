// The alignment that tb_align leaves for the default file: its operations
// and the sizes of the two files, kept until the next tb_align.
#pragma once

#include <cstdint>

#include "analysis/align_ops.h"

struct PassSignals;  // core/pass_meter.h

struct AlignTable {
  OpTable ops;
  std::int64_t size = 0;        // of A, the open file as opened
  std::int64_t other_size = 0;  // of B
};

// Aligns the file read through `fd` (or, with fd < 0, `map`), `len` bytes,
// named `path` in messages, with the file at `other_path`, into `table`,
// publishing its progress in `signals` and stopping ("cancelled") on a
// cancel there. Returns 0, or -1 with the message set and the table emptied.
int tq_align_into(AlignTable &table, int fd, const unsigned char *map, std::int64_t len, const char *path,
                  const char *other_path, PassSignals &signals);

// The readers over a table, for every family of functions that has one.
std::int64_t tq_align_count(const AlignTable &table);
const char *tq_align_field(const AlignTable &table, std::int64_t index, const char *field);
const char *tq_align_json(const AlignTable &table, std::int64_t first, std::int32_t count);
const char *tq_align_totals_json(const AlignTable &table);
