/*
 * Whole-range dumps of the logical file, streamed in blocks through
 * tb_read with constant memory: the hex dump (the tool's own layout and
 * hexdump -C's), plain hex rows, printable text, the engine's JSON rows, and
 * the copy-as formats.
 */
#ifndef TBHEX_DUMP_H
#define TBHEX_DUMP_H

#include <stdint.h>

struct layout {
  int cols;      /* bytes per row, 1 to 256 */
  int group;     /* bytes per group, 0 for one group a row */
  int decimal;   /* offsets in decimal */
  int canonical; /* exactly hexdump -C (16 columns, groups of 1, closing offset line) */
  int squeeze;   /* a run of rows equal to the one before shows as one "*" */
};

enum { LAYOUT_MAX_COLS = 256 };

/* Each returns EXIT_OK or the failure status (already reported). */
int dump_hex(int64_t start, int64_t length, const struct layout *lay);
/* Rows of `cols` bytes as plain hex digits. */
int dump_raw(int64_t start, int64_t length, int cols);
/* Each row's offset and its printable characters (0x20..0x7E). */
int dump_text(int64_t start, int64_t length, int cols, int decimal);
/* The engine's rows covering the range, as one JSON array built from pages
 * of at most 1000 rows: `form` "full" or "raw" (tb_page), "text" (tb_ascii_only). */
int dump_json_rows(int64_t start, int64_t length, const char *form);

/*
 * The range in a form to paste elsewhere, byte-identical to the peers:
 * "hex" as xxd -p, "c" as xxd -i (array named after `name`, or bare lines
 * when `name` is NULL, as xxd -i prints standard input), "binary" as xxd -b,
 * "python" a bytes literal as Python's repr, "base64" as base64(1).
 * `cols` 0 takes each peer's default. Returns -1 for an unknown format
 * (nothing printed).
 */
int copy_as_known(const char *format);
int copy_as(const char *format, const char *name, int64_t start, int64_t length, int cols);

#endif
