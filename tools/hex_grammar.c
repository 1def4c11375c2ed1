/* Hex byte text as the engine's parser reads it, to count its bytes and to
 * say where it goes wrong; the engine stays the judge of what it accepts. */
#include <string.h>

#include "cli.h"

static int is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int is_separator(unsigned char c) { return c == ' ' || c == '\t' || c == ',' || c == ':'; }

int64_t hex_text_bytes(const char *text, int wildcards, size_t *bad_at) {
  const unsigned char *s = (const unsigned char *)text;
  int64_t n = 0;
  size_t i = 0;
  while (s[i] != '\0') {
    if (is_separator(s[i])) {
      ++i;
      continue;
    }
    int pair = (is_hex_digit(s[i]) && is_hex_digit(s[i + 1])) ||
               (wildcards && s[i] == '?' && s[i + 1] == '?');
    if (!pair) {
      *bad_at = i;
      return -1;
    }
    ++n;
    i += 2;
  }
  if (n == 0) {
    *bad_at = i;
    return -1;
  }
  return n;
}

int hex_text_fail(const char *what, const char *text, size_t bad_at) {
  size_t len = strlen(text);
  if (bad_at >= len) return fail("%s: %s (no hex digit pairs)", what, text);
  /* The token is the run of non-separators that holds the bad character. */
  size_t from = bad_at, to = bad_at;
  while (from > 0 && !is_separator((unsigned char)text[from - 1])) --from;
  while (text[to] != '\0' && !is_separator((unsigned char)text[to])) ++to;
  unsigned char c = (unsigned char)text[bad_at];
  const char *why = c == '?'                                     ? "\"??\" is a wildcard pair"
                    : is_hex_digit(c)                            ? "a digit without its pair"
                                                                 : "not a hex digit";
  return fail("%s: %s (\"%.*s\" at position %zu: %s)", what, text, (int)(to - from), text + from,
              bad_at + 1, why);
}
