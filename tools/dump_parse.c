/* Hex dumps back into runs of bytes (see dump_parse.h). */
#include "dump_parse.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"

enum kind { UNKNOWN, OWN, XXD, PLAIN };

struct parser {
  enum kind kind;
  int decimal;
  struct dump_runs *out;
  unsigned char row[1024]; /* the last row, for "*" */
  int row_len;
  int64_t row_off;
  int pending_star;
  int64_t next_plain; /* xxd -p: where the next line's bytes go */
};

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int append(struct dump_runs *r, int64_t off, const unsigned char *b, int64_t n) {
  struct dump_run *run = r->n > 0 ? &r->runs[r->n - 1] : NULL;
  if (run == NULL || run->offset + run->len != off) {
    if (r->n == r->cap) {
      int cap = r->cap ? 2 * r->cap : 16;
      struct dump_run *grown = realloc(r->runs, (size_t)cap * sizeof *grown);
      if (grown == NULL) return -1;
      r->runs = grown, r->cap = cap;
    }
    run = &r->runs[r->n++];
    *run = (struct dump_run){.offset = off};
  }
  if (run->len + n > run->cap) {
    int64_t cap = run->cap ? run->cap : 4096;
    while (cap < run->len + n) cap *= 2;
    unsigned char *grown = realloc(run->bytes, (size_t)cap);
    if (grown == NULL) return -1;
    run->bytes = grown, run->cap = cap;
  }
  memcpy(run->bytes + run->len, b, (size_t)n);
  run->len += n;
  return 0;
}

/* Rows equal to the last one, from its end up to `to`. */
static int fill_star(struct parser *p, int64_t to) {
  p->pending_star = 0;
  if (p->row_len == 0) return 0;
  for (int64_t at = p->row_off + p->row_len; at < to;) {
    int64_t n = to - at < p->row_len ? to - at : p->row_len;
    if (append(p->out, at, p->row, n) != 0) return -1;
    at += n;
  }
  return 0;
}

/* Hex digit pairs from s up to `end` into dst; blanks between tokens only
 * when `blanks`. Returns the count, or -1. */
static int read_hex(const char *s, const char *end, unsigned char *dst, int cap, int blanks) {
  int n = 0;
  while (s < end) {
    if (*s == ' ') {
      if (!blanks) return -1;
      ++s;
      continue;
    }
    int hi = hex_value((unsigned char)s[0]), lo = s + 1 < end ? hex_value((unsigned char)s[1]) : -1;
    if (hi < 0 || lo < 0 || n == cap) return -1;
    dst[n++] = (unsigned char)(hi * 16 + lo);
    s += 2;
  }
  return n;
}

/* A row with an offset; returns 0, 1 when the line is malformed, -1 out of memory. */
static int offset_row(struct parser *p, const char *line) {
  const char *s = line;
  int base = p->decimal ? 10 : 16;
  uint64_t off = 0;
  const char *digits = s;
  for (; *s != '\0'; ++s) {
    int d = base == 10 ? (isdigit((unsigned char)*s) ? *s - '0' : -1) : hex_value((unsigned char)*s);
    if (d < 0) break;
    if (off > (uint64_t)INT64_MAX / 32) return 1;
    off = off * (uint64_t)base + (uint64_t)d;
  }
  if (s == digits) return 1;
  unsigned char bytes[1024];
  int n;
  if (p->kind == XXD) {
    if (*s != ':') return 1;
    ++s;
    if (*s == ' ') ++s;
    const char *end = strstr(s, "  ");
    if (end == NULL) end = s + strlen(s);
    n = read_hex(s, end, bytes, (int)sizeof bytes, 1);
  } else {
    if (*s != '\0' && *s != ' ') return 1;
    /* Hex tokens up to the text column, which opens with "|". */
    const char *end = strchr(s, '|');
    if (end == NULL) end = s + strlen(s);
    while (end > s && end[-1] == ' ') --end;
    n = read_hex(s, end, bytes, (int)sizeof bytes, 1);
    if (n == 0 && *s == '\0') {
      /* hexdump -C's closing line: the offset after the last byte. */
      return p->pending_star && fill_star(p, (int64_t)off) != 0 ? -1 : 0;
    }
  }
  if (n <= 0) return 1;
  if (p->pending_star && fill_star(p, (int64_t)off) != 0) return -1;
  if (append(p->out, (int64_t)off, bytes, n) != 0) return -1;
  memcpy(p->row, bytes, (size_t)n);
  p->row_len = n;
  p->row_off = (int64_t)off;
  return 0;
}

static int plain_row(struct parser *p, const char *line) {
  unsigned char bytes[1024];
  const char *s = line;
  while (*s != '\0') {
    const char *end = s;
    while (*end != '\0' && *end != ' ' && *end != '\t' && end - s < 2 * (int)sizeof bytes) ++end;
    if ((end - s) % 2 != 0) return 1;
    int n = read_hex(s, end, bytes, (int)sizeof bytes, 0);
    if (n < 0) return 1;
    if (append(p->out, p->next_plain, bytes, n) != 0) return -1;
    p->next_plain += n;
    while (*end == ' ' || *end == '\t') ++end;
    s = end;
  }
  return 0;
}

/* Drops the escape sequences of a coloured dump and the line end, in place. */
static void clean_line(char *line) {
  char *w = line;
  for (char *r = line; *r != '\0';) {
    if (r[0] == '\033' && r[1] == '[') {
      r += 2;
      while (*r != '\0' && !isalpha((unsigned char)*r)) ++r;
      if (*r != '\0') ++r;
      continue;
    }
    *w++ = *r++;
  }
  while (w > line && (w[-1] == '\n' || w[-1] == '\r')) --w;
  *w = '\0';
}

static enum kind kind_of(const char *line) {
  const char *s = line;
  while (hex_value((unsigned char)*s) >= 0) ++s;
  if (s == line) return UNKNOWN;
  if (*s == ':') return XXD;
  if (*s == ' ') return OWN;
  if (*s == '\0') return PLAIN;
  return UNKNOWN;
}

int dump_parse(FILE *in, const char *name, int decimal, struct dump_runs *out) {
  *out = (struct dump_runs){0};
  struct parser p = {.decimal = decimal, .out = out};
  char *line = NULL;
  size_t cap = 0;
  long number = 0, star_line = 0;
  int bad = 0;
  while (getline(&line, &cap, in) >= 0) {
    ++number;
    clean_line(line);
    if (line[strspn(line, " \t")] == '\0') continue;
    if (p.kind == UNKNOWN) {
      p.kind = kind_of(line);
      if (decimal && p.kind == PLAIN) p.kind = OWN;
      if (p.kind == UNKNOWN) {
        bad = 1;
        break;
      }
    }
    if (strcmp(line, "*") == 0 && p.kind != PLAIN) {
      bad = p.row_len == 0;
      p.pending_star = 1;
      star_line = number;
    } else {
      bad = p.kind == PLAIN ? plain_row(&p, line) : offset_row(&p, line);
    }
    if (bad) break;
  }
  int status = EXIT_OK;
  if (bad < 0) {
    status = fail("out of memory");
  } else if (!bad && p.pending_star && !ferror(in)) {
    /* The rows that "*" stands for end at the next row or offset: without
     * one, the bytes they hold are unknown. */
    status = fail("%s:%ld: the dump ends after \"*\", before the row or offset that ends the repeated rows",
                  name, star_line);
  } else if (bad) {
    status = fail("%s:%ld: not a line of a hex dump: %.60s%s", name, number, line, strlen(line) > 60 ? "..." : "");
  } else if (ferror(in)) {
    status = fail("cannot read %s", name);
  }
  free(line);
  if (status != EXIT_OK) dump_runs_free(out);
  return status;
}

void dump_runs_free(struct dump_runs *r) {
  for (int i = 0; i < r->n; ++i) free(r->runs[i].bytes);
  free(r->runs);
  *r = (struct dump_runs){0};
}
