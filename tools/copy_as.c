/* Copy-as: the range as xxd -p, xxd -i, xxd -b, a Python bytes literal or base64. */
#include <ctype.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "dump.h"
#include "sink.h"

/* Renders a byte range in one of five copyable text forms, reading it in blocks and writing
   through a sink. copy_as writes what opens the form, feeds each block to copy_block, then writes
   what closes it. A struct copy carries the unfinished line, row or base64 group from one block to
   the next, so block boundaries do not show in the output. Python needs an extra pass over the
   range first, because its quote has to be known before the first byte is written. */
static const char hex_digits[] = "0123456789abcdef";

/* The order matters: the values index names in format_of and default_cols in copy_as. F_UNKNOWN
   must stay last, since it is also the number of real formats. */
enum format { F_HEX, F_C, F_BINARY, F_PYTHON, F_BASE64, F_UNKNOWN };

static enum format format_of(const char *name) {
  static const char *const names[] = {"hex", "c", "binary", "python", "base64"};
  for (int i = 0; i < F_UNKNOWN; ++i)
    if (strcmp(name, names[i]) == 0) return (enum format)i;
  return F_UNKNOWN;
}

/* parse_view_args calls this before accepting a format. copy_as relies on that, because F_UNKNOWN
   has no entry in default_cols. */
int copy_as_known(const char *format) { return format_of(format) != F_UNKNOWN; }

/* The state each format keeps across blocks. */
struct copy {
  enum format format;
  /* Must not exceed LAYOUT_MAX_COLS for the binary form, whose row buffer has that size. */
  int cols;
  int64_t off;   /* of the next byte */
  int64_t count; /* bytes so far */
  int in_line;   /* bytes on the current line */
  unsigned char carry[3];
  int n_carry;               /* base64: bytes waiting for a full group */
  int b64_col;               /* base64: characters on the current line */
  unsigned char row[LAYOUT_MAX_COLS]; /* binary: the row so far */
  char quote;                /* python */
};

/* xxd -i names the array after the path as given: letters and digits kept,
 * everything else "_", and "__" before a leading digit. */
static void put_c_name(struct sink *out, const char *name) {
  /* For example, "2a.bin" becomes "__2a_bin". The casts keep bytes above 0x7F from reaching the
     ctype functions as negative values. */
  if (isdigit((unsigned char)name[0])) sink_puts(out, "__");
  for (const char *p = name; *p != '\0'; ++p) {
    char c = isalnum((unsigned char)*p) ? *p : '_';
    sink_write(out, &c, 1);
  }
}

static void binary_row(struct sink *out, struct copy *c) {
  char line[32];
  /* off has already moved past the row, so the bytes in it are subtracted to get its first offset.
     A last row of 2 bytes ending at offset 8 is labelled 6. */
  int n = snprintf(line, sizeof line, "%08" PRIx64 ": ", (uint64_t)(c->off - c->in_line));
  sink_write(out, line, (size_t)n);
  /* Runs over all the columns, not just the filled ones: each missing byte becomes nine blanks,
     which keeps the text column of a short last row aligned. */
  for (int i = 0; i < c->cols; ++i) {
    char *p = sink_room(out, 9);
    for (int bit = 0; bit < 8; ++bit) p[bit] = i < c->in_line ? (char)('0' + ((c->row[i] >> (7 - bit)) & 1)) : ' ';
    p[8] = ' ';
    sink_advance(out, 9);
  }
  sink_write(out, " ", 1);
  for (int i = 0; i < c->in_line; ++i) {
    char ch = c->row[i] >= 0x20 && c->row[i] < 0x7F ? (char)c->row[i] : '.';
    sink_write(out, &ch, 1);
  }
  sink_write(out, "\n", 1);
  c->in_line = 0;
}

static void base64_put(struct sink *out, struct copy *c, const unsigned char *g, int n) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  /* Missing bytes count as zero and their characters become "=". The single byte 0x4D gives v =
     0x4D0000, whose first two groups are 19 and 16, so the output is "TQ==". */
  uint32_t v = (uint32_t)g[0] << 16 | (uint32_t)(n > 1 ? g[1] : 0) << 8 | (uint32_t)(n > 2 ? g[2] : 0);
  char q[4] = {alphabet[v >> 18], alphabet[(v >> 12) & 63], n > 1 ? alphabet[(v >> 6) & 63] : '=',
               n > 2 ? alphabet[v & 63] : '='};
  for (int i = 0; i < 4; ++i) {
    sink_write(out, &q[i], 1);
    /* The break is written as soon as a line is full, so 57 bytes make exactly 76 characters and
       one newline, and copy_as adds no second one. */
    if (++c->b64_col == 76) sink_write(out, "\n", 1), c->b64_col = 0;
  }
}

/* The backslash and the chosen quote are escaped first, since both are printable and would
   otherwise pass through and change or end the literal. */
static void python_byte(struct sink *out, struct copy *c, unsigned char b) {
  char e[5];
  size_t n = 1;
  if (b == '\\' || b == (unsigned char)c->quote)
    e[0] = '\\', e[1] = (char)b, n = 2;
  else if (b == '\t' || b == '\n' || b == '\r')
    e[0] = '\\', e[1] = b == '\t' ? 't' : b == '\n' ? 'n' : 'r', n = 2;
  else if (b >= 0x20 && b < 0x7F)
    e[0] = (char)b;
  else
    e[0] = '\\', e[1] = 'x', e[2] = hex_digits[b >> 4], e[3] = hex_digits[b & 15], n = 4;
  sink_write(out, e, n);
}

static void copy_block(struct sink *out, struct copy *c, const unsigned char *b, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    switch (c->format) {
      case F_HEX: {
        char *p = sink_room(out, 3);
        p[0] = hex_digits[b[i] >> 4], p[1] = hex_digits[b[i] & 15];
        sink_advance(out, 2);
        if (++c->in_line == c->cols) sink_write(out, "\n", 1), c->in_line = 0;
        break;
      }
      case F_C: {
        char text[8];
        int k = 0;
        /* The comma is written before every byte but the first, so the last one has none after it.
           With 12 columns the first byte gets two blanks, the second a comma and a blank, and the
           13th a comma, a newline and two blanks. */
        if (c->count > 0) text[k++] = ',';
        if (c->in_line == 0 && c->count > 0) text[k++] = '\n';
        if (c->in_line == 0) text[k++] = ' ', text[k++] = ' ';
        else text[k++] = ' ';
        sink_write(out, text, (size_t)k);
        char v[4] = {'0', 'x', hex_digits[b[i] >> 4], hex_digits[b[i] & 15]};
        sink_write(out, v, 4);
        if (++c->in_line == c->cols) c->in_line = 0;
        break;
      }
      case F_BINARY:
        c->row[c->in_line++] = b[i];
        /* off must move before binary_row, which counts back from it. The continue below then
           skips the shared increment, which would move it twice. */
        ++c->off;
        if (c->in_line == c->cols) binary_row(out, c);
        continue;
      case F_PYTHON:
        python_byte(out, c, b[i]);
        break;
      case F_BASE64:
        c->carry[c->n_carry++] = b[i];
        /* A block of 1 MiB leaves one byte over after whole groups of three, so carry has to
           survive from one call to the next. */
        if (c->n_carry == 3) base64_put(out, c, c->carry, 3), c->n_carry = 0;
        break;
      case F_UNKNOWN:
        break;
    }
    ++c->off;
    ++c->count;
  }
}

/* Python's repr takes double quotes when the bytes hold a single quote and no double one. */
static int choose_python_quote(int64_t start, int64_t length, char *quote) {
  /* Reads the whole range once just to look for quotes. Returns -1 if a read fails; a range that
     ends early is judged by the bytes that were there. */
  unsigned char buf[1 << 16];
  int single = 0, dbl = 0;
  for (int64_t done = 0; done < length;) {
    int64_t want = length - done < (int64_t)sizeof buf ? length - done : (int64_t)sizeof buf;
    int64_t n = read_logical(start + done, buf, want);
    if (n < 0) return -1;
    if (n == 0) break;
    single |= memchr(buf, '\'', (size_t)n) != NULL;
    dbl |= memchr(buf, '"', (size_t)n) != NULL;
    done += n;
  }
  *quote = single && !dbl ? '"' : '\'';
  return 0;
}

int copy_as(const char *format, const char *name, int64_t start, int64_t length, int cols) {
  /* Indexed by enum format. The zeros belong to python and base64, which do not use cols. */
  static const int default_cols[] = {30, 12, 6, 0, 0};
  /* The zeroed memory is the starting state: nothing on the line, nothing carried, no bytes
     counted. */
  struct copy *c = calloc(1, sizeof *c);
  unsigned char *buf = malloc(1 << 20);
  if (c == NULL || buf == NULL) {
    free(c);
    free(buf);
    return fail("out of memory");
  }
  c->format = format_of(format);
  c->cols = cols > 0 ? cols : default_cols[c->format];
  c->off = start;
  int status = EXIT_OK;
  if (c->format == F_PYTHON && choose_python_quote(start, length, &c->quote) != 0) status = trouble_status();

  struct sink out;
  sink_init(&out);
  if (c->format == F_C && name != NULL) {
    sink_puts(&out, "unsigned char ");
    put_c_name(&out, name);
    sink_puts(&out, "[] = {\n");
  }
  if (c->format == F_PYTHON) {
    char open[2] = {'b', c->quote};
    sink_write(&out, open, 2);
  }
  for (int64_t done = 0; status == EXIT_OK && !out.failed && done < length;) {
    int64_t want = length - done < (1 << 20) ? length - done : (1 << 20);
    int64_t n = read_logical(start + done, buf, want);
    /* A failed read sets the status, while a read of 0 bytes just ends the range early. The
       closing text is written in both cases. */
    if (n < 0) status = trouble_status();
    if (n <= 0) break;
    copy_block(&out, c, buf, n);
    done += n;
  }
  /* Completes what the last block left open. A line that was exactly filled has already been
     ended, hence the tests on in_line and b64_col. */
  switch (c->format) {
    case F_HEX:
      if (c->in_line > 0) sink_write(&out, "\n", 1);
      break;
    case F_C:
      if (c->count > 0) sink_write(&out, "\n", 1);
      if (name != NULL) {
        char tail[48];
        sink_puts(&out, "};\nunsigned int ");
        put_c_name(&out, name);
        /* count is the number of bytes actually printed, so the length matches the array even if
           the range ended early. */
        snprintf(tail, sizeof tail, "_len = %" PRId64 ";\n", c->count);
        sink_puts(&out, tail);
      }
      break;
    case F_BINARY:
      if (c->in_line > 0) binary_row(&out, c);
      break;
    case F_PYTHON: {
      char close[2] = {c->quote, '\n'};
      sink_write(&out, close, 2);
      break;
    }
    case F_BASE64:
      if (c->n_carry > 0) base64_put(&out, c, c->carry, c->n_carry);
      if (c->b64_col > 0) sink_write(&out, "\n", 1);
      break;
    case F_UNKNOWN:
      break;
  }
  sink_finish(&out);
  free(buf);
  free(c);
  return status;
}
