/* Hex dumps back into bytes, streamed to a writer (see dump_parse.h). */
#include "dump_parse.h"

#include <ctype.h>
#include <errno.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"

enum kind { UNKNOWN, OWN, XXD, WORDS, PLAIN };
enum { MAX_ROW = 1024 };

/* The radixes an offset of the words layout may be written in, as bits. */
enum { RADIX_HEX = 1, RADIX_OCT = 2, RADIX_DEC = 4 };
static const int radix_of_bit[] = {[RADIX_HEX] = 16, [RADIX_OCT] = 8, [RADIX_DEC] = 10};

/* One line, parsed. */
struct row {
  int closing; /* an offset alone: the end of the dump */
  int64_t off;
  int n;
  unsigned char b[MAX_ROW];
  const char *text; /* xxd's text column (n characters), or NULL */
};

enum parse_result { PARSED, MALFORMED, TOO_LARGE };

/* How the words layout's rows follow each other in one radix, for deciding it. */
struct follow {
  int started, star;
  int64_t off, len;
};

struct pending_line {
  char *text;
  long number;
};

struct parser {
  const char *name;
  const struct dump_writer *w;
  enum kind kind;
  int radix;             /* once decided; 0 while the words layout leaves it open */
  int radixes;           /* the radixes still possible (words) */
  struct follow follow[5];
  enum dump_order order; /* of xxd's groups; AUTO while open */
  long order_line;       /* the line whose text column decided the order */
  long lone_zeros;        /* the dump so far is the one line "000000" */
  int textless;          /* an xxd row without its text column, which xxd -e always writes */
  struct pending_line *pending; /* lines read before the choice was made */
  size_t n_pending, cap_pending;
  /* Writing. */
  unsigned char row[MAX_ROW]; /* the last row, for "*" */
  int row_len;
  int64_t row_off;
  int held; /* words: the last row waits for the closing offset, which may cut its padding */
  int star;
  long star_line, last_line;
  int closed;
  int64_t end;
  int64_t next_plain; /* xxd -p: where the next line's bytes go */
};

static int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int is_printable(unsigned char b) { return b >= 0x20 && b < 0x7F; }

static int bad_line(const struct parser *p, long number, const char *line) {
  return fail("%s:%ld: not a line of a hex dump: %.60s%s", p->name, number, line, strlen(line) > 60 ? "..." : "");
}

/* ---- Writing ---- */

static int put(struct parser *p, long number, int64_t off, const unsigned char *b, int64_t n) {
  if (n <= 0) return EXIT_OK;
  if (off > INT64_MAX - n) return fail("%s:%ld: offset too large: 0x%" PRIx64, p->name, number, (uint64_t)off);
  int err = p->w->put(p->w->ctx, off, b, n);
  if (err < 0) return trouble_status();
  if (err == EFBIG || err == EOVERFLOW || err == EINVAL)
    return fail("%s:%ld: offset too large: 0x%" PRIx64 " (past the largest file %s can hold)", p->name, number,
                (uint64_t)(off + n), p->w->what);
  if (err == ENOMEM) return fail("out of memory");
  if (err != 0) return fail("cannot write %s (%s)", p->w->what, strerror(err));
  if (off + n > p->end) p->end = off + n;
  return EXIT_OK;
}

/* Rows equal to the last one, from its end up to `to`, in blocks of whole rows. */
static int fill_star(struct parser *p, long number, int64_t to) {
  static unsigned char block[1 << 16];
  p->star = 0;
  int64_t at = p->row_off + p->row_len;
  if (p->row_len == 0 || to <= at) return EXIT_OK;
  int per_block = (int)(sizeof block / (size_t)p->row_len);
  for (int i = 0; i < per_block; ++i) memcpy(block + (size_t)i * (size_t)p->row_len, p->row, (size_t)p->row_len);
  int64_t block_len = (int64_t)per_block * p->row_len;
  while (at < to) {
    int64_t n = to - at < block_len ? to - at : block_len;
    int status = put(p, number, at, block, n);
    if (status != EXIT_OK) return status;
    at += n;
  }
  return EXIT_OK;
}

/* The words layout's last row, whole or cut to `len` bytes. */
static int release_held(struct parser *p, long number, int len) {
  p->held = 0;
  return put(p, number, p->row_off, p->row, len);
}

/* ---- Parsing ---- */

/* The offset at the start of `s` in `radix`; *end is set past its digits. */
static enum parse_result read_offset(const char *s, int radix, int64_t *off, const char **end) {
  uint64_t v = 0;
  const char *d = s;
  for (; hex_value((unsigned char)*d) >= 0; ++d) {
    int digit = hex_value((unsigned char)*d);
    if (digit >= radix) return MALFORMED;
    if (v > ((uint64_t)INT64_MAX - (uint64_t)digit) / (uint64_t)radix) return TOO_LARGE;
    v = v * (uint64_t)radix + (uint64_t)digit;
  }
  if (d == s) return MALFORMED;
  *off = (int64_t)v;
  *end = d;
  return PARSED;
}

/* Hex digit pairs from s up to `end`, blanks between pairs allowed; -1 when malformed. */
static int read_pairs(const char *s, const char *end, unsigned char *dst, int cap) {
  int n = 0;
  while (s < end) {
    if (*s == ' ') {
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

/* The own layout and hexdump -C: "OFFSET  xx xx ...  |text|", or the closing offset. */
static enum parse_result parse_own(const char *line, int radix, struct row *r) {
  const char *s;
  enum parse_result res = read_offset(line, radix, &r->off, &s);
  if (res != PARSED) return res;
  r->text = NULL;
  if (*s == '\0') {
    r->closing = 1, r->n = 0;
    return PARSED;
  }
  if (*s != ' ') return MALFORMED;
  const char *end = strchr(s, '|');
  if (end == NULL) end = s + strlen(s);
  while (end > s && end[-1] == ' ') --end;
  r->closing = 0;
  r->n = read_pairs(s, end, r->b, MAX_ROW);
  return r->n > 0 ? PARSED : MALFORMED;
}

/* Plain hexdump and od -x: "OFFSET wwww wwww ..." with 16-bit little-endian
 * words, or the closing offset. */
static enum parse_result parse_words(const char *line, int radix, struct row *r) {
  const char *s;
  enum parse_result res = read_offset(line, radix, &r->off, &s);
  if (res != PARSED) return res;
  r->text = NULL;
  r->closing = *s == '\0';
  r->n = 0;
  while (*s != '\0') {
    while (*s == ' ') ++s;
    if (*s == '\0') break;
    int d[4];
    for (int i = 0; i < 4; ++i)
      if ((d[i] = hex_value((unsigned char)s[i])) < 0) return MALFORMED;
    if (s[4] != ' ' && s[4] != '\0') return MALFORMED;
    if (r->n + 2 > MAX_ROW) return MALFORMED;
    r->b[r->n++] = (unsigned char)(d[2] * 16 + d[3]);
    r->b[r->n++] = (unsigned char)(d[0] * 16 + d[1]);
    s += 4;
  }
  return PARSED;
}

/*
 * xxd: "OFFSET: group group ...  text". The text column holds one character
 * per byte and ends the line, so the hex area ends where the bytes its groups
 * hold leave exactly that many characters after a gap of two blanks or more.
 * With `little` each group is
 * a little-endian word (xxd -e), whose bytes are read back to front.
 */
static enum parse_result parse_xxd(const char *line, int radix, int little, struct row *r) {
  const char *s;
  enum parse_result res = read_offset(line, radix, &r->off, &s);
  if (res != PARSED) return res;
  if (*s != ':') return MALFORMED;
  ++s;
  size_t len = strlen(s);
  struct {
    size_t at, digits;
  } groups[MAX_ROW];
  int n_groups = 0, bytes = 0, split = 0;
  size_t i = 0;
  r->text = NULL;
  while (i < len) {
    while (s[i] == ' ') ++i;
    if (i == len) break;
    size_t j = i;
    while (j < len && hex_value((unsigned char)s[j]) >= 0) ++j;
    if (j == i || (j < len && s[j] != ' ') || (j - i) % 2 != 0 || n_groups == MAX_ROW) break;
    if (bytes + (int)(j - i) / 2 > MAX_ROW) return MALFORMED;
    groups[n_groups].at = i, groups[n_groups].digits = j - i;
    ++n_groups;
    bytes += (int)(j - i) / 2;
    size_t text_at = len - (size_t)bytes;
    if (len >= (size_t)bytes && text_at >= j + 2 && strspn(s + j, " ") >= text_at - j) {
      r->text = s + text_at;
      split = 1;
      break;
    }
    i = j;
  }
  /* Without such a split the row is refused, unless it has no text column at
   * all (a row written by hand): a text column of another length is another
   * layout (xxd -b's bits) or a row cut by an editor, whose bytes are not sure. */
  if (!split && i < len) return MALFORMED;
  if (bytes == 0) return MALFORMED;
  int at = 0;
  for (int g = 0; g < n_groups; ++g) {
    int k = (int)groups[g].digits / 2;
    for (int b = 0; b < k; ++b) {
      const char *pair = s + groups[g].at + 2 * (little ? k - 1 - b : b);
      r->b[at++] = (unsigned char)(hex_value((unsigned char)pair[0]) * 16 + hex_value((unsigned char)pair[1]));
    }
  }
  r->n = bytes;
  r->closing = 0;
  return PARSED;
}

static int text_matches(const struct row *r) {
  for (int i = 0; i < r->n; ++i)
    if (r->text[i] != (is_printable(r->b[i]) ? (char)r->b[i] : '.')) return 0;
  return 1;
}

static enum parse_result parse_row(const struct parser *p, const char *line, int radix, enum dump_order order,
                                   struct row *r) {
  switch (p->kind) {
    case OWN: return parse_own(line, radix, r);
    case WORDS: return parse_words(line, radix, r);
    case XXD: return parse_xxd(line, radix, order == DUMP_ORDER_LITTLE, r);
    default: return MALFORMED;
  }
}

/* ---- Deciding what the layout leaves open ---- */

/* Whether a words row at `r` (or a "*" line) follows the rows before it in
 * one radix; updates that radix's record. */
static int follows(struct follow *f, int star, const struct row *r) {
  if (star) {
    f->star = 1;
    return 1;
  }
  int ok;
  if (!f->started)
    ok = 1;
  else if (f->star)
    ok = r->off >= f->off + 2 * f->len && f->len > 0 && (r->off - f->off) % f->len == 0;
  else if (r->closing)
    /* The last word may be padded with one byte. */
    ok = r->off == f->off + f->len || r->off == f->off + f->len - 1;
  else
    ok = r->off == f->off + f->len;
  f->started = 1, f->star = 0;
  f->off = r->off, f->len = r->n;
  return ok;
}

/* Takes what `line` says about the radix of the offsets while it is open:
 * a radix its digits break is out, and offsets that follow each other in
 * some radixes rule out the others. */
static int vote_radix(struct parser *p, const char *line, long number) {
  int star = strcmp(line, "*") == 0;
  static struct row r;
  int parsed = 0, agreeing = 0, consistent[5] = {0};
  for (int bit = 1; bit <= RADIX_DEC; bit <<= 1) {
    if (!(p->radixes & bit)) continue;
    if (!star) {
      enum parse_result res = parse_row(p, line, radix_of_bit[bit], DUMP_ORDER_FILE, &r);
      if (res == TOO_LARGE) return fail("%s:%ld: offset too large", p->name, number);
      if (res != PARSED) {
        p->radixes &= ~bit;
        continue;
      }
    }
    ++parsed;
    consistent[bit] = follows(&p->follow[bit], star, &r);
    agreeing += consistent[bit];
  }
  if (parsed == 0) return bad_line(p, number, line);
  /* Only od -A x writes six digits (hexdump and od's octal and decimal
   * offsets have seven), and only hexdump pads its short last row with
   * blanks: either says hex. */
  if (p->kind == WORDS && !star && (p->radixes & RADIX_HEX) &&
      (strspn(line, "0123456789abcdefABCDEF") == 6 || line[strlen(line) - 1] == ' ')) {
    p->radixes = RADIX_HEX;
    agreeing = 0;
  }
  if (agreeing > 0)
    for (int bit = 1; bit <= RADIX_DEC; bit <<= 1)
      if (!consistent[bit]) p->radixes &= ~bit;
  if ((p->radixes & (p->radixes - 1)) == 0) p->radix = radix_of_bit[p->radixes];
  return EXIT_OK;
}

/* xxd: the text column tells the byte order where only one order explains it. */
static int vote_order(struct parser *p, const char *line, long number) {
  static struct row r;
  if (strcmp(line, "*") == 0) return EXIT_OK;
  /* The offset plays no part here: any radix still possible reads it. */
  int radix = p->radix;
  for (int bit = RADIX_DEC; radix == 0 && bit >= 1; bit >>= 1)
    if (p->radixes & bit) radix = radix_of_bit[bit];
  enum parse_result res = parse_xxd(line, radix, 0, &r);
  if (res == TOO_LARGE) return fail("%s:%ld: offset too large", p->name, number);
  if (res != PARSED) return bad_line(p, number, line);
  if (r.text == NULL) {
    p->textless = 1;
    return EXIT_OK;
  }
  int file_order = text_matches(&r);
  parse_xxd(line, radix, 1, &r);
  int little = text_matches(&r);
  if (file_order == little) return EXIT_OK;
  enum dump_order said = file_order ? DUMP_ORDER_FILE : DUMP_ORDER_LITTLE;
  if (p->order != DUMP_ORDER_AUTO && p->order != said)
    return fail("%s:%ld: the text column reads the groups in the other byte order than line %ld does (xxd "
                "against xxd -e): give --order=file or --order=little",
                p->name, number, p->order_line);
  if (p->order == DUMP_ORDER_AUTO) p->order = said, p->order_line = number;
  return EXIT_OK;
}

static int vote(struct parser *p, const char *line, long number, int check_order) {
  int status = p->radix == 0 ? vote_radix(p, line, number) : EXIT_OK;
  if (status == EXIT_OK && p->kind == XXD && check_order) status = vote_order(p, line, number);
  return status;
}

static int decided(const struct parser *p) {
  return p->radix != 0 && (p->kind != XXD || p->order != DUMP_ORDER_AUTO);
}

/* Whether `line` gives the same bytes at the same offsets whichever of the
 * choices still open is taken. */
static int same_either_way(const struct parser *p, const char *line) {
  static struct row a, b;
  if (strcmp(line, "*") == 0) return 1;
  int first = 1, radix = 0;
  for (int bit = 1; bit <= RADIX_DEC; bit <<= 1) {
    if (p->radix != 0 ? radix_of_bit[bit] != p->radix : !(p->radixes & bit)) continue;
    parse_row(p, line, radix_of_bit[bit], DUMP_ORDER_FILE, first ? &a : &b);
    if (!first && a.off != b.off) return 0;
    first = 0, radix = radix_of_bit[bit];
  }
  if (p->kind == XXD && p->order == DUMP_ORDER_AUTO) {
    parse_xxd(line, radix, 0, &a);
    parse_xxd(line, radix, 1, &b);
    return memcmp(a.b, b.b, (size_t)a.n) == 0;
  }
  return 1;
}

/* ---- The lines ---- */

static int take_row(struct parser *p, const char *line, long number) {
  if (strcmp(line, "*") == 0) {
    if (p->row_len == 0 || p->star) return bad_line(p, number, line);
    /* hexdump squeezes whole rows only: the row before is whole. */
    if (p->held) {
      int status = release_held(p, number, p->row_len);
      if (status != EXIT_OK) return status;
    }
    p->star = 1;
    p->star_line = number;
    return EXIT_OK;
  }
  static struct row r;
  enum parse_result res = parse_row(p, line, p->radix, p->order, &r);
  if (res == TOO_LARGE) return fail("%s:%ld: offset too large", p->name, number);
  if (res != PARSED) return bad_line(p, number, line);
  if (p->closed) return fail("%s:%ld: a line after the closing offset: %.60s", p->name, number, line);
  int status = EXIT_OK;
  if (p->star) status = fill_star(p, number, r.off);
  if (status == EXIT_OK && p->held) {
    int len = p->row_len;
    if (r.closing && r.off == p->row_off + p->row_len - 1) {
      /* The closing offset gives the length where the last word was padded. */
      if (p->row[len - 1] != 0)
        return fail("%s:%ld: the closing offset cuts a byte that is not padding (%02x) from the last word",
                    p->name, number, p->row[len - 1]);
      --len;
    } else if (r.closing && r.off < p->row_off + p->row_len) {
      return fail("%s:%ld: the closing offset 0x%" PRIx64 " falls inside the last row", p->name, number,
                  (uint64_t)r.off);
    }
    status = release_held(p, number, len);
  }
  if (status != EXIT_OK) return status;
  if (r.closing) {
    p->closed = p->kind == WORDS;
    if (r.off > p->end) p->end = r.off;
    return EXIT_OK;
  }
  memcpy(p->row, r.b, (size_t)r.n);
  p->row_len = r.n;
  p->row_off = r.off;
  if (p->kind == WORDS) {
    p->held = 1;
    return EXIT_OK;
  }
  return put(p, number, r.off, r.b, r.n);
}

static int take_plain(struct parser *p, const char *line, long number) {
  unsigned char bytes[MAX_ROW];
  const char *s = line;
  while (*s != '\0') {
    const char *end = s;
    while (*end != '\0' && *end != ' ' && *end != '\t' && end - s < 2 * (int)sizeof bytes) ++end;
    if ((end - s) % 2 != 0) return bad_line(p, number, line);
    int n = 0;
    for (const char *d = s; d < end; d += 2) {
      int hi = hex_value((unsigned char)d[0]), lo = hex_value((unsigned char)d[1]);
      if (hi < 0 || lo < 0) return bad_line(p, number, line);
      bytes[n++] = (unsigned char)(hi * 16 + lo);
    }
    int status = put(p, number, p->next_plain, bytes, n);
    if (status != EXIT_OK) return status;
    p->next_plain += n;
    while (*end == ' ' || *end == '\t') ++end;
    s = end;
  }
  return EXIT_OK;
}

static int take(struct parser *p, const char *line, long number) {
  return p->kind == PLAIN ? take_plain(p, line, number) : take_row(p, line, number);
}

static int keep_pending(struct parser *p, const char *line, long number) {
  if (p->n_pending == p->cap_pending) {
    size_t cap = p->cap_pending ? 2 * p->cap_pending : 64;
    struct pending_line *grown = realloc(p->pending, cap * sizeof *grown);
    if (grown == NULL) return fail("out of memory");
    p->pending = grown, p->cap_pending = cap;
  }
  char *copy = strdup(line);
  if (copy == NULL) return fail("out of memory");
  p->pending[p->n_pending++] = (struct pending_line){copy, number};
  return EXIT_OK;
}

static int replay_pending(struct parser *p) {
  int status = EXIT_OK;
  for (size_t i = 0; i < p->n_pending; ++i) {
    if (status == EXIT_OK) status = take(p, p->pending[i].text, p->pending[i].number);
    free(p->pending[i].text);
  }
  p->n_pending = 0;
  return status;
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
  /* The own layout and hexdump -C always end in their text column; rows of
   * words without one are hexdump's (one blank, or -x's four) and od's. */
  if (s[0] == ' ') return s[1] == ' ' && strchr(s, '|') != NULL ? OWN : WORDS;
  /* An offset alone opens only od's dump of an empty input ("0000000");
   * xxd -p lines hold whole bytes. */
  if (*s == '\0') return (s - line) % 2 == 0 ? PLAIN : WORDS;
  return UNKNOWN;
}

static int finish(struct parser *p) {
  /* xxd -e always writes its text column: rows without one are xxd's own order. */
  if (p->kind == XXD && p->order == DUMP_ORDER_AUTO && p->textless) p->order = DUMP_ORDER_FILE;
  /* The own layout and xxd write hex offsets unless told otherwise (tbhex page
   * -d, xxd -d): decimal is taken only where the offsets said so. */
  if (p->kind != WORDS && p->radix == 0 && (p->radixes & RADIX_HEX)) p->radix = 16;
  if (!decided(p)) {
    for (size_t i = 0; i < p->n_pending; ++i) {
      if (same_either_way(p, p->pending[i].text)) continue;
      if (p->radix == 0)
        return fail("%s:%ld: cannot tell the radix of the offsets (hexdump writes hex, od octal): "
                    "give -A x (hexdump, od -A x), -A o (od) or -A d (od -A d)",
                    p->name, p->pending[i].number);
      return fail("%s:%ld: cannot tell the byte order of the groups from the text column (xxd or xxd -e): "
                  "give --order=file (xxd) or --order=little (xxd -e)",
                  p->name, p->pending[i].number);
    }
    /* Every choice gives the same bytes. */
    for (int bit = 1; bit <= RADIX_DEC && p->radix == 0; bit <<= 1)
      if (p->radixes & bit) p->radix = radix_of_bit[bit];
    if (p->kind == XXD && p->order == DUMP_ORDER_AUTO) p->order = DUMP_ORDER_FILE;
  }
  int status = replay_pending(p);
  if (status != EXIT_OK) return status;
  if (p->star)
    /* The rows that "*" stands for end at the next row or offset: without
     * one, the bytes they hold are unknown. */
    return fail("%s:%ld: the dump ends after \"*\", before the row or offset that ends the repeated rows", p->name,
                p->star_line);
  if (p->kind == WORDS && !p->closed)
    return fail("%s:%ld: the dump ends without its closing offset line, which gives the length where the "
                "last word is padded (hexdump and od end with it)",
                p->name, p->last_line);
  return EXIT_OK;
}

int dump_read(FILE *in, const char *name, const struct dump_options *opt, const struct dump_writer *w,
              int64_t *end) {
  struct parser p = {.name = name, .w = w, .radix = opt->radix, .order = opt->order};
  char *line = NULL;
  size_t cap = 0;
  long number = 0;
  int status = EXIT_OK;
  while (status == EXIT_OK && getline(&line, &cap, in) >= 0) {
    ++number;
    clean_line(line);
    if (line[strspn(line, " \t")] == '\0') continue;
    p.last_line = number;
    if (p.kind == UNKNOWN) {
      p.kind = kind_of(line);
      /* With a radix given, digits alone are an offset: od's dump of an empty input. */
      if (opt->radix != DUMP_RADIX_AUTO && p.kind == PLAIN) p.kind = WORDS;
      if (p.kind == PLAIN && strcmp(line, "000000") == 0) p.lone_zeros = number;
      if (p.kind == UNKNOWN) {
        status = bad_line(&p, number, line);
        break;
      }
      /* The radixes each layout's writers use: hex, od's octal, decimal. */
      if (p.radix == DUMP_RADIX_AUTO)
        p.radixes = p.kind == WORDS ? RADIX_HEX | RADIX_OCT | RADIX_DEC : RADIX_HEX | RADIX_DEC;
      if (p.kind == PLAIN) p.radix = 16;
      if (p.kind != XXD) p.order = DUMP_ORDER_FILE;
    }
    if (p.lone_zeros != number) p.lone_zeros = 0;
    int was_decided = decided(&p);
    /* xxd's order is checked on every row, so that rows that disagree are refused. */
    if (!was_decided || (p.kind == XXD && opt->order == DUMP_ORDER_AUTO))
      status = vote(&p, line, number, opt->order == DUMP_ORDER_AUTO);
    if (status != EXIT_OK) break;
    if (!decided(&p)) {
      status = keep_pending(&p, line, number);
      continue;
    }
    if (!was_decided) status = replay_pending(&p);
    if (status == EXIT_OK) status = take(&p, line, number);
  }
  if (status == EXIT_OK && ferror(in)) status = fail("cannot read %s", name);
  if (status == EXIT_OK && p.lone_zeros != 0)
    status = fail("%s:%ld: \"000000\" alone is xxd -p of three zero bytes or od -A x of an empty input: "
                  "give -A x for od's", name, p.lone_zeros);
  if (status == EXIT_OK) status = finish(&p);
  for (size_t i = 0; i < p.n_pending; ++i) free(p.pending[i].text);
  free(p.pending);
  free(line);
  *end = p.end;
  return status;
}
