/* Hex byte text as the engine's parser reads it (see hex_grammar.h). */
#include "hex_grammar.h"

#include <stdio.h>
#include <string.h>

/* Walks hex text two characters at a time, counting bytes until a character breaks the grammar,
   and turns that position into a message. The counter and the explanation share the same digit and
   separator tests, so the token quoted is cut where the counter would cut it. The explanation
   needs the index the counter returned for the same text. */
static int is_hex_digit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

static int is_separator(unsigned char c) { return c == ' ' || c == '\t' || c == ',' || c == ':'; }

int64_t hex_grammar_bytes(const char *text, int wildcards, size_t *bad_at) {
  const unsigned char *s = (const unsigned char *)text;
  int64_t n = 0;
  size_t i = 0;
  while (s[i] != '\0') {
    if (is_separator(s[i])) {
      ++i;
      continue;
    }
    /* The two characters must touch: "7f 4 5" stops at index 3. Looking one ahead stays inside the
       text, because after the last character it meets the terminator, which is neither a digit nor
       "?". */
    int pair = (is_hex_digit(s[i]) && is_hex_digit(s[i + 1])) ||
               (wildcards && s[i] == '?' && s[i + 1] == '?');
    if (!pair) {
      *bad_at = i;
      return -1;
    }
    ++n;
    i += 2;
  }
  /* Here i is the text's length, which hex_grammar_explain recognises as text without a single
     pair. */
  if (n == 0) {
    *bad_at = i;
    return -1;
  }
  return n;
}

/* The text with every token's "0x" prefix dropped, when that makes it
 * follow the grammar; "" otherwise. */
static void without_prefixes(char *dst, size_t cap, const char *text, int wildcards) {
  size_t n = 0;
  int token_start = 1;
  for (const char *p = text; *p != '\0' && n + 1 < cap; ++p) {
    if (token_start && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
      ++p;
      token_start = 0;
      continue;
    }
    token_start = is_separator((unsigned char)*p);
    dst[n++] = *p;
  }
  dst[n] = '\0';
  size_t bad_at;
  /* "0x7f,0x45" became "7f,45" and stays; "0xzz" became "zz" and is emptied, so no hint is given
     that would fail too. */
  if (hex_grammar_bytes(dst, wildcards, &bad_at) < 0) dst[0] = '\0';
}

void hex_grammar_explain(char *msg, size_t cap, const char *what, const char *text, size_t bad_at) {
  size_t len = strlen(text);
  if (bad_at >= len) {
    snprintf(msg, cap, "%s: %s (no hex digit pairs)", what, text);
    return;
  }
  /* The token is the run of non-separators that holds the bad character. */
  size_t from = bad_at, to = bad_at;
  while (from > 0 && !is_separator((unsigned char)text[from - 1])) --from;
  while (text[to] != '\0' && !is_separator((unsigned char)text[to])) ++to;
  unsigned char c = (unsigned char)text[bad_at];
  char fixed[256];
  int prefixed = to - from > 2 && text[from] == '0' && (text[from + 1] == 'x' || text[from + 1] == 'X');
  if (prefixed) without_prefixes(fixed, sizeof fixed, text, 1);
  if (prefixed && fixed[0] != '\0') {
    snprintf(msg, cap, "%s: %s (\"%.*s\" at position %zu: write the bytes without 0x: \"%s\")", what, text,
             (int)(to - from), text + from, from + 1, fixed);
    return;
  }
  const char *why = prefixed        ? "write the bytes without 0x"
                    : c == '?'      ? "\"??\" is a wildcard pair"
                    : is_hex_digit(c) ? "a digit without its pair"
                                      : "not a hex digit";
  /* Positions count from 1. "12 3g" fails at index 3, so it quotes "3g" at position 4 as a digit
     without its pair. */
  snprintf(msg, cap, "%s: %s (\"%.*s\" at position %zu: %s)", what, text, (int)(to - from), text + from,
           (prefixed ? from : bad_at) + 1, why);
}
