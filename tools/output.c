/* Colour, the engine's JSON and the bytes of the logical file. */
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "cli.h"
#include "tbhex.h"

enum { COLOUR_AUTO = -1, COLOUR_NEVER = 0, COLOUR_ALWAYS = 1 };
static int colour_mode = COLOUR_AUTO;

/* An unknown word returns -1 and leaves the mode as it was. */
int set_colour_mode(const char *when) {
  if (strcmp(when, "auto") == 0)
    colour_mode = COLOUR_AUTO;
  else if (strcmp(when, "always") == 0)
    colour_mode = COLOUR_ALWAYS;
  else if (strcmp(when, "never") == 0)
    colour_mode = COLOUR_NEVER;
  else
    return -1;
  return 0;
}

int colour_enabled(void) {
  /* The terminal test runs once and its answer is kept for the process. A forced mode returns
     before it, so "always" wins over NO_COLOR. */
  static int decided = -1;
  if (colour_mode != COLOUR_AUTO) return colour_mode;
  if (decided < 0) {
    /* NO_COLOR counts when set to anything but the empty string. */
    const char *no_colour = getenv("NO_COLOR");
    decided = isatty(STDOUT_FILENO) && (no_colour == NULL || no_colour[0] == '\0');
  }
  return decided;
}

/* `buf` must hold COLOUR_SIZE bytes and is also the result. With colour off it becomes an empty
   string, so callers can print it unconditionally. */
const char *colour(char *buf, const char *code) {
  if (colour_enabled())
    snprintf(buf, COLOUR_SIZE, "\033[%sm", code);
  else
    buf[0] = '\0';
  return buf;
}

const char *colour_end(void) { return colour_enabled() ? "\033[0m" : ""; }

/* Examples: 0x41 is printable, 0x20 and 0x0A are space, 0x7F is control, 0x80 is high. NUL is
   tested first, or it would count as control. */
const char *byte_tone(unsigned char b) {
  if (b == 0) return TONE_NULL;
  if (b > 0x20 && b < 0x7F) return TONE_PRINT;
  if (b == 0x20 || (b >= 0x09 && b <= 0x0D)) return TONE_SPACE;
  if (b < 0x80) return TONE_CONTROL;
  return TONE_HIGH;
}

int open_file(const char *path, int writable) {
  int rc = writable ? tb_open_rw(path) : tb_open(path);
  return rc == 0 ? EXIT_OK : engine_fail();
}

int64_t read_logical(int64_t offset, void *dst, int64_t len) {
  int64_t n = tb_read(offset, dst, len);
  if (n < 0) engine_fail();
  return n;
}

yyjson_doc *parse_engine_json(const char *text) {
  /* Empty text means that the engine failed, so its own error is reported rather than a JSON
     syntax error. */
  if (text[0] == '\0') {
    engine_fail();
    return NULL;
  }
  /* A path in the summary may hold bytes that are not UTF-8. */
  yyjson_doc *doc = yyjson_read(text, strlen(text), YYJSON_READ_ALLOW_INVALID_UNICODE);
  if (doc == NULL) fail("the engine's output is not valid JSON");
  return doc;
}

/* With `json` set, the text is printed raw and `*doc` stays NULL even on success, so a caller must
   test `*doc` as well as the status. */
int engine_text(const char *text, int json, yyjson_doc **doc) {
  *doc = NULL;
  if (json) {
    if (text[0] == '\0') return engine_fail();
    puts(text);
    return finish_output(EXIT_OK);
  }
  *doc = parse_engine_json(text);
  return *doc == NULL ? trouble_status() : EXIT_OK;
}

int64_t json_offset(yyjson_val *val) {
  const char *s = yyjson_get_str(val);
  int64_t v;
  /* Testing s[0] before s[1] keeps an empty string from being read past its end. */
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

/* Stops at the first thing that is not a digit pair or a space, or at `cap` bytes: "4d 5a 9"
   stores 0x4d and 0x5a and returns 2. */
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

/* A `code` paints the whole run in one colour; NULL colours each byte by its tone. */
void print_hex_bytes(const unsigned char *bytes, int n, const char *code) {
  char c[COLOUR_SIZE];
  if (code != NULL) fputs(colour(c, code), stdout);
  for (int i = 0; i < n; ++i) {
    if (i > 0) putchar(' ');
    if (code != NULL)
      printf("%02x", bytes[i]);
    else
      printf("%s%02x%s", colour(c, byte_tone(bytes[i])), bytes[i], colour_end());
  }
  if (code != NULL) fputs(colour_end(), stdout);
}

void print_text_bytes(const unsigned char *bytes, int n) {
  char c[COLOUR_SIZE];
  for (int i = 0; i < n; ++i) {
    unsigned char b = bytes[i];
    printf("%s%c%s", colour(c, byte_tone(b)), b >= 0x20 && b < 0x7F ? b : '.', colour_end());
  }
}

void print_json_string(const char *text) {
  yyjson_mut_doc *doc = yyjson_mut_doc_new(NULL);
  char *s = NULL;
  if (doc != NULL) {
    /* yyjson_mut_str keeps the pointer without copying, so `text` must stay valid until the write. */
    yyjson_mut_doc_set_root(doc, yyjson_mut_str(doc, text));
    s = yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, NULL);
    yyjson_mut_doc_free(doc);
  }
  fputs(s != NULL ? s : "\"\"", stdout);
  free(s);
}
