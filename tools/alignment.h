/* The operations of the engine's last alignment (tb_align), read a page at a
 * time, for the commands that show or store them. */
#ifndef TBHEX_ALIGNMENT_H
#define TBHEX_ALIGNMENT_H

#include <stdint.h>

enum align_kind { ALIGN_COPY, ALIGN_INSERT, ALIGN_DELETE, ALIGN_REPLACE };

struct align_op {
  enum align_kind kind;
  int64_t offset, len;             /* in FILE */
  int64_t other_offset, other_len; /* in OTHER */
};

struct align_totals {
  int64_t size, other_size, count, copied, inserted, deleted, replaced, replaced_by;
};

/* Calls `fn` for every operation in order; stops at the first non-zero
 * result of `fn` and returns it. Returns -1 after reporting an engine
 * failure, else 0. */
int align_each(int (*fn)(const struct align_op *op, void *ctx), void *ctx);
/* The totals; -1 after reporting an engine failure, else 0. */
int align_totals(struct align_totals *t);
/* "copy", "insert", "delete", "replace". */
const char *align_kind_name(enum align_kind kind);

#endif
