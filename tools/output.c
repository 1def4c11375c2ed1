/* Colour, the engine's JSON and the hex dump layout. */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cli.h"
#include "tbhex.h"

int colour_enabled(void) {
  static int decided = -1;
  if (decided < 0) decided = isatty(STDOUT_FILENO) && getenv("NO_COLOR") == NULL;
  return decided;
}

const char *colour(const char *code) {
  static char seq[4][16];
  static int next;
  if (!colour_enabled()) return "";
  char *s = seq[next++ % 4];
  snprintf(s, sizeof seq[0], "\033[%sm", code);
  return s;
}

const char *colour_end(void) { return colour_enabled() ? "\033[0m" : ""; }

int open_file(const char *path, int writable) {
  int rc = writable ? tb_open_rw(path) : tb_open(path);
  return rc == 0 ? EXIT_OK : engine_fail();
}

yyjson_doc *parse_engine_json(const char *text) {
  if (text[0] == '\0') {
    engine_fail();
    return NULL;
  }
  /* A path in the summary may hold bytes that are not UTF-8. */
  yyjson_doc *doc = yyjson_read(text, strlen(text), YYJSON_READ_ALLOW_INVALID_UNICODE);
  if (doc == NULL) fail("the engine's output is not valid JSON");
  return doc;
}

int engine_text(const char *text, int json, yyjson_doc **doc) {
  *doc = NULL;
  if (json) {
    if (text[0] == '\0') return engine_fail();
    puts(text);
    return finish_output(EXIT_OK);
  }
  *doc = parse_engine_json(text);
  return *doc == NULL ? EXIT_FAIL : EXIT_OK;
}

int64_t json_offset(yyjson_val *val) {
  const char *s = yyjson_get_str(val);
  int64_t v;
  if (s == NULL || s[0] != '0' || s[1] != 'x' || parse_offset(s, &v) != 0) return -1;
  return v;
}

const char *json_str(yyjson_val *obj, const char *key) {
  const char *s = yyjson_get_str(yyjson_obj_get(obj, key));
  return s != NULL ? s : "";
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int decode_hex(const char *text, unsigned char *dst, int cap) {
  int n = 0;
  for (const char *p = text; *p != '\0' && n < cap;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    int hi = hex_digit(p[0]);
    int lo = hi < 0 ? -1 : hex_digit(p[1]);
    if (lo < 0) break;
    dst[n++] = (unsigned char)(hi * 16 + lo);
    p += 2;
  }
  return n;
}

void print_hex_bytes(const unsigned char *bytes, int n, const char *code) {
  if (code != NULL) fputs(colour(code), stdout);
  for (int i = 0; i < n; ++i) {
    if (i > 0) putchar(' ');
    if (bytes[i] != 0 || code != NULL)
      printf("%02x", bytes[i]);
    else
      printf("%s00%s", colour("2"), colour_end());
  }
  if (code != NULL) fputs(colour_end(), stdout);
}

/* One row as hexdump -C prints it: the offset, two groups of eight bytes and
 * the printable characters between bars. `n` bytes of the 16 are shown. */
static void print_row(int64_t off, const unsigned char *bytes, const char *ascii, int n) {
  printf("%s%08" PRIx64 "%s  ", colour("36"), (uint64_t)off, colour_end());
  for (int i = 0; i < 16; ++i) {
    if (i < n) {
      if (bytes[i] == 0)
        printf("%s00%s ", colour("2"), colour_end());
      else
        printf("%02x ", bytes[i]);
    } else {
      fputs("   ", stdout);
    }
    if (i == 7) putchar(' ');
  }
  printf(" |%.*s|\n", n, ascii);
}

/* How many of the 16 bytes of a row at `off` lie before `end`. */
static int bytes_present(int64_t off, int64_t end) {
  if (off < 0 || off >= end) return 0;
  return end - off >= 16 ? 16 : (int)(end - off);
}

void print_hex_rows(yyjson_val *rows, int64_t end) {
  size_t i, count;
  yyjson_val *row;
  yyjson_arr_foreach(rows, i, count, row) {
    int64_t off = json_offset(yyjson_obj_get(row, "off"));
    int n = bytes_present(off, end);
    if (n == 0) break;
    unsigned char bytes[16];
    decode_hex(json_str(row, "hex"), bytes, 16);
    print_row(off, bytes, json_str(row, "ascii"), n);
  }
}

void print_raw_rows(yyjson_val *rows, int64_t end) {
  size_t i, count;
  yyjson_val *row;
  yyjson_arr_foreach(rows, i, count, row) {
    int64_t off = json_offset(yyjson_obj_get(row, "off"));
    int n = bytes_present(off, end);
    if (n == 0) break;
    printf("%.*s\n", 2 * n, json_str(row, "bytes_hex"));
  }
}

void print_json_string(const char *text) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(NULL);
  char *s = NULL;
  if (doc != NULL) {
    yyjson_mut_doc_set_root(doc, yyjson_mut_str(doc, text));
    s = yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, NULL);
    yyjson_mut_doc_free(doc);
  }
  fputs(s != NULL ? s : "\"\"", stdout);
  free(s);
}
