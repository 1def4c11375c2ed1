/*
 * Reading hex dumps back into bytes: the tool's own dumps (any -c/-g, hex
 * or, with `decimal`, decimal offsets), hexdump -C (with its closing offset
 * line), xxd's default layout and xxd -p. A "*" line stands for rows equal to
 * the one before, up to the next row's offset (or hexdump's closing offset);
 * a dump that ends right after one is refused.
 */
#ifndef TBHEX_DUMP_PARSE_H
#define TBHEX_DUMP_PARSE_H

#include <stdint.h>
#include <stdio.h>

/* Consecutive bytes the dump shows, starting at `offset`. */
struct dump_run {
  int64_t offset;
  unsigned char *bytes;
  int64_t len, cap;
};

struct dump_runs {
  struct dump_run *runs;
  int n, cap;
};

/* Reads the whole dump from `in` (named `name` in messages). Returns 0, or
 * the failure status after printing "tbhex: NAME:LINE: ..." for the first
 * malformed line; `out` is then empty. */
int dump_parse(FILE *in, const char *name, int decimal, struct dump_runs *out);
void dump_runs_free(struct dump_runs *r);

#endif
