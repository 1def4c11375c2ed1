/*
 * Reading hex dumps back into bytes, a line at a time, with memory for the
 * lines and not for the bytes they stand for. The layouts:
 *
 *   own      tbhex page (any -c/-g), hexdump -C: "OFFSET  bytes  |text|"
 *   xxd      xxd's default layout and xxd -e: "OFFSET: groups  text"; in
 *            xxd -e each group is a little-endian word
 *   words    plain hexdump and od -x: "OFFSET word word ...", 16-bit
 *            little-endian words, closed by a line holding the length; od
 *            writes the offsets in octal by default (-A d decimal, -A x hex)
 *   plain    xxd -p: hex digits, the offsets implied
 *
 * A "*" line stands for rows equal to the one before, up to the next row's
 * offset (or the closing offset); a dump that ends right after one is
 * refused. Where a layout leaves the byte order or the offsets' radix open
 * (xxd against xxd -e, hexdump against od), the rows decide it: the text
 * column that only one byte order explains, the offsets that follow each
 * other in only one radix. A dump that never decides it, and whose bytes
 * differ by the choice, is refused with the line where they part.
 */
#ifndef TBHEX_DUMP_PARSE_H
#define TBHEX_DUMP_PARSE_H

#include <stdint.h>
#include <stdio.h>

/* Where the bytes go. `put` returns 0, an errno value (EFBIG: the offset is
 * past what the target can hold), or -1 after reporting a failure of its
 * own; `what` names the target in messages. */
struct dump_writer {
  int (*put)(void *ctx, int64_t offset, const unsigned char *bytes, int64_t n);
  void *ctx;
  const char *what;
};

enum { DUMP_RADIX_AUTO = 0 };
enum dump_order { DUMP_ORDER_AUTO, DUMP_ORDER_FILE, DUMP_ORDER_LITTLE };

struct dump_options {
  int radix;             /* 8, 10, 16, or DUMP_RADIX_AUTO (hex, decided for words) */
  enum dump_order order; /* of xxd's groups */
};

/* Reads the whole dump from `in` (named `name` in messages), handing the
 * bytes to `w` in the order of the dump. *end is the end of the bytes the
 * dump shows: its closing offset, when it has one. Returns 0, or the failure
 * status after printing "tbhex: NAME:LINE: ..." for the line at fault. */
int dump_read(FILE *in, const char *name, const struct dump_options *opt, const struct dump_writer *w,
              int64_t *end);

#endif
