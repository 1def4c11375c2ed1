/* search: pattern matches with their offsets and, on request, the bytes around them.
 * The exit status is grep's: 0 found, 1 not found, 2 trouble. */
#include <getopt.h>
#include <inttypes.h>
#include <string.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

/* Length in bytes of what the engine looks for, used to mark the match
 * inside its context. */
static int64_t pattern_length(const char *mode, const char *pattern) {
  size_t bad_at;
  if (strcmp(mode, "hex") == 0) return hex_text_bytes(pattern, 1, &bad_at);
  int64_t n = (int64_t)strlen(pattern);
  if (strcmp(mode, "utf16") == 0) {
    int64_t units = utf16_units(pattern);
    return 2 * (units >= 0 ? units : n);
  }
  return n;
}

static void print_offset(int64_t off, int decimal) {
  char c[COLOUR_SIZE];
  if (decimal)
    printf("%s%08" PRId64 "%s", colour(c, TONE_OFFSET), off, colour_end());
  else
    printf("%s%08" PRIx64 "%s", colour(c, TONE_OFFSET), (uint64_t)off, colour_end());
}

/* One match's context in hex with the match set apart, and its text. */
static void print_context(int32_t index, int64_t offset, int64_t patlen) {
  unsigned char ctx[128];
  int n = decode_hex(tb_search_field(index, "context_hex"), ctx, (int)sizeof ctx);
  int before = offset < 16 ? (int)offset : 16;
  if (before > n) before = n;
  int match = patlen < n - before ? (int)patlen : n - before;
  char c[COLOUR_SIZE];

  print_hex_bytes(ctx, before, NULL);
  fputs(before > 0 ? " [" : "[", stdout);
  print_hex_bytes(ctx + before, match, TONE_MATCH);
  putchar(']');
  if (n - before - match > 0) putchar(' ');
  print_hex_bytes(ctx + before + match, n - before - match, NULL);
  /* The text column shows the same bytes as the hex, so it comes from them
   * rather than from the engine's longer text context. */
  fputs("  |", stdout);
  print_text_bytes(ctx, before);
  fputs(colour(c, TONE_MATCH), stdout);
  for (int i = before; i < before + match; ++i) putchar(ctx[i] >= 0x20 && ctx[i] < 0x7F ? ctx[i] : '.');
  fputs(colour_end(), stdout);
  print_text_bytes(ctx + before + match, n - before - match);
  putchar('|');
}

static void print_json_matches(int32_t count, int64_t total, int truncated, int with_context) {
  printf("{\"count\":%d,\"total\":%" PRId64 ",\"truncated\":%d,\"matches\":[", count, total, truncated);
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

struct search_args {
  const char *mode, *pattern;
  int64_t start;
  int json, with_context, count_only, decimal;
  char *file;
};

static int parse_search_args(const struct command *cmd, int argc, char **argv, struct search_args *sa) {
  static const struct option longopts[] = {
      {"hex", required_argument, NULL, 'x'},   {"text", required_argument, NULL, 't'},
      {"ascii", required_argument, NULL, 't'}, {"utf16", required_argument, NULL, 'u'},
      {"start", required_argument, NULL, 's'}, {"context", no_argument, NULL, 'k'},
      {"count", no_argument, NULL, 'N'},       {"decimal", no_argument, NULL, 'd'},
      {NULL, 0, NULL, 0},
  };
  *sa = (struct search_args){0};
  int status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "d", longopts, &sa->json, &status)) != -1) {
    switch (c) {
      case 'x':
      case 't':
      case 'u':
        if (sa->mode != NULL) return usage_fail(cmd, "give one of --hex, --text and --utf16");
        sa->mode = c == 'x' ? "hex" : c == 't' ? "ascii" : "utf16";
        sa->pattern = optarg;
        break;
      case 's':
        if (parse_size(optarg, 0, &sa->start) != 0) return usage_fail(cmd, "invalid offset: %s", optarg);
        break;
      case 'k':
        sa->with_context = 1;
        break;
      case 'N':
        sa->count_only = 1;
        break;
      case 'd':
        sa->decimal = 1;
        break;
      default:
        return status;
    }
  }
  if ((status = take_input_file(cmd, argc, argv, &sa->file)) != EXIT_OK) return status;
  if (sa->mode == NULL) return usage_fail(cmd, "missing pattern: give --hex, --text or --utf16");
  if (sa->count_only && (sa->json || sa->with_context))
    return usage_fail(cmd, "--count prints only the number: no --json or --context with it");
  return EXIT_OK;
}

static int report_search_failure(const struct search_args *sa) {
  const char *msg = tb_last_error();
  size_t bad_at;
  if (strcmp(sa->mode, "hex") == 0 && strncmp(msg, "invalid hex pattern", 19) == 0 &&
      hex_text_bytes(sa->pattern, 1, &bad_at) < 0)
    return hex_text_fail("invalid hex pattern", sa->pattern, bad_at);
  return engine_fail();
}

static int list_matches(const struct search_args *sa) {
  int32_t count = tb_search_count();
  int truncated = tb_search_truncated();
  int64_t total = tb_search_total();
  if (count < 0 || truncated < 0 || total < 0) return engine_fail();
  int found = total > 0 ? EXIT_OK : EXIT_FAIL;
  if (sa->count_only) {
    printf("%" PRId64 "\n", total);
    return finish_output(found);
  }
  if (sa->json) {
    print_json_matches(count, total, truncated, sa->with_context);
    return finish_output(found);
  }
  int64_t patlen = pattern_length(sa->mode, sa->pattern);
  for (int32_t i = 0; i < count; ++i) {
    int64_t off = tb_search_next();
    print_offset(off, sa->decimal);
    if (sa->with_context) {
      fputs("  ", stdout);
      print_context(i, off, patlen);
    }
    putchar('\n');
  }
  if (total == 0)
    puts("no matches");
  else if (total == count)
    printf("%d match%s\n", count, count == 1 ? "" : "es");
  else
    printf("%d of %" PRId64 " matches listed (the first %d are kept)\n", count, total, count);
  return finish_output(found);
}

int cmd_search(const struct command *cmd, int argc, char **argv) {
  struct search_args sa;
  int status = parse_search_args(cmd, argc, argv, &sa);
  if (status != EXIT_OK) return status;
  struct input in;
  if ((status = input_open(sa.file, INPUT_ALL, &in)) != EXIT_OK) return status;
  if ((status = open_file(in.path, 0)) == EXIT_OK) {
    int64_t size = tb_file_size();
    if (sa.start > size)
      status = fail("start offset %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)",
                    sa.start, (uint64_t)sa.start, size);
    else if (tb_search(sa.mode, sa.pattern, sa.start) != 0)
      status = report_search_failure(&sa);
    else
      status = list_matches(&sa);
  }
  tb_close();
  input_close(&in);
  return status;
}
