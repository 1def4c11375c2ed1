/* search: pattern matches with their offsets and, on request, the bytes around them. */
#include <getopt.h>
#include <inttypes.h>
#include <string.h>

#include "cli.h"
#include "tbhex.h"

/* Number of UTF-16 units of `text` when it is well-formed UTF-8, else -1. */
static int64_t utf16_units(const unsigned char *s) {
  int64_t units = 0;
  while (*s != '\0') {
    unsigned c = *s;
    int extra;
    uint32_t cp;
    if (c < 0x80) {
      extra = 0;
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return -1;
    }
    ++s;
    for (int i = 0; i < extra; ++i, ++s) {
      if ((*s & 0xC0) != 0x80) return -1;
      cp = (cp << 6) | (*s & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return -1;
    units += cp >= 0x10000 ? 2 : 1;
  }
  return units;
}

/* Length in bytes of what the engine looks for, used to mark the match
 * inside its context. */
static int64_t pattern_length(const char *mode, const char *pattern) {
  int64_t n = 0;
  if (strcmp(mode, "hex") == 0) {
    for (const char *p = pattern; *p != '\0'; ++p)
      if (strchr("0123456789abcdefABCDEF?", *p) != NULL) ++n;
    return n / 2;
  }
  n = (int64_t)strlen(pattern);
  if (strcmp(mode, "utf16") == 0) {
    int64_t units = utf16_units((const unsigned char *)pattern);
    return 2 * (units >= 0 ? units : n);
  }
  return n;
}

/* One match: its offset, then the context in hex with the match set apart,
 * and the context's printable characters. */
static void print_context(int32_t index, int64_t offset, int64_t patlen) {
  unsigned char ctx[128];
  int n = decode_hex(tb_search_field(index, "context_hex"), ctx, (int)sizeof ctx);
  int before = offset < 16 ? (int)offset : 16;
  if (before > n) before = n;
  int match = patlen < n - before ? (int)patlen : n - before;

  print_hex_bytes(ctx, before, NULL);
  fputs(before > 0 ? " [" : "[", stdout);
  print_hex_bytes(ctx + before, match, "1;31");
  putchar(']');
  if (n - before - match > 0) putchar(' ');
  print_hex_bytes(ctx + before + match, n - before - match, NULL);

  /* The printable text arrives JSON-escaped; reading it as a JSON string undoes that. */
  const char *escaped = tb_search_field(index, "context_ascii");
  size_t len = strlen(escaped);
  char quoted[600];
  snprintf(quoted, sizeof quoted, "\"%s\"", escaped);
  yyjson_doc *doc = yyjson_read(quoted, len + 2, 0);
  const char *ascii = doc != NULL ? yyjson_get_str(yyjson_doc_get_root(doc)) : NULL;
  /* The text may run past the 128 bytes of hex: both columns show the same bytes. */
  if (ascii != NULL && strlen(ascii) >= (size_t)n)
    printf("  |%.*s%s%.*s%s%.*s|", before, ascii, colour("1;31"), match, ascii + before, colour_end(),
           n - before - match, ascii + before + match);
  yyjson_doc_free(doc);
}

static void print_json_matches(int32_t count, int truncated, int with_context) {
  printf("{\"count\":%d,\"truncated\":%d,\"matches\":[", count, truncated);
  for (int32_t i = 0; i < count; ++i) {
    printf("%s{\"offset\":\"%s\"", i == 0 ? "" : ", ", tb_search_field(i, "offset"));
    if (with_context) {
      printf(",\"context_hex\":\"%s\"", tb_search_field(i, "context_hex"));
      printf(",\"context_ascii\":\"%s\"", tb_search_field(i, "context_ascii"));
    }
    putchar('}');
  }
  puts("]}");
}

int cmd_search(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {
      {"hex", required_argument, NULL, 'x'},   {"text", required_argument, NULL, 't'},
      {"utf16", required_argument, NULL, 'u'}, {"start", required_argument, NULL, 's'},
      {"context", no_argument, NULL, 'c'},     {NULL, 0, NULL, 0},
  };
  int json = 0, with_context = 0, status = EXIT_OK, c;
  const char *mode = NULL, *pattern = NULL;
  int64_t start = 0;
  while ((c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    switch (c) {
      case 'x':
      case 't':
      case 'u':
        if (mode != NULL) return usage_fail(cmd, "give one of --hex, --text and --utf16");
        mode = c == 'x' ? "hex" : c == 't' ? "ascii" : "utf16";
        pattern = optarg;
        break;
      case 's':
        if (parse_offset(optarg, &start) != 0) return usage_fail(cmd, "invalid offset: %s", optarg);
        break;
      case 'c':
        with_context = 1;
        break;
      default:
        return status;
    }
  }
  char *file;
  if ((status = take_positionals(cmd, argc, argv, 1, &file)) != EXIT_OK) return status;
  if (mode == NULL) return usage_fail(cmd, "missing pattern: give --hex, --text or --utf16");
  if ((status = open_file(file, 0)) != EXIT_OK) return status;
  int64_t size = tb_file_size();
  if (start > size)
    return fail("start offset %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)",
                start, (uint64_t)start, size);
  if (tb_search(mode, pattern, start) != 0) return engine_fail();

  int32_t count = tb_search_count();
  int truncated = tb_search_truncated();
  if (count < 0 || truncated < 0) return engine_fail();
  if (json) {
    print_json_matches(count, truncated, with_context);
    return finish_output(EXIT_OK);
  }
  int64_t patlen = pattern_length(mode, pattern);
  for (int32_t i = 0; i < count; ++i) {
    int64_t off = tb_search_next();
    printf("%s%08" PRIx64 "%s", colour("36"), (uint64_t)off, colour_end());
    if (with_context) {
      fputs("  ", stdout);
      print_context(i, off, patlen);
    }
    putchar('\n');
  }
  if (count == 0)
    puts("no matches");
  else
    printf("%d match%s%s\n", count, count == 1 ? "" : "es",
           truncated ? " (the first 10000; more were found but not stored)" : "");
  return finish_output(EXIT_OK);
}
