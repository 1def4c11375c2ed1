/* diff: the runs of differing bytes of two files, side by side with their text.
 * The exit status is cmp's: 0 same, 1 different, 2 trouble. */
#include <getopt.h>
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

static const char *const names[] = {"FILE", "OTHER"};

/* One side of a line: up to 16 bytes in hex, padded, then their text. */
static void print_side(const unsigned char *bytes, int n, const char *tone, int pad) {
  print_hex_bytes(bytes, n, tone);
  printf("%*s  |", n > 0 ? 3 * (16 - n) : 47, "");
  print_text_bytes(bytes, n);
  putchar('|');
  if (pad) printf("%*s", 16 - n, "");
}

/* A run of up to 64 bytes, 16 bytes a line: offset, this side, other side. */
static void print_run(int64_t offset, const unsigned char *mine, const unsigned char *theirs, int n) {
  char c[COLOUR_SIZE];
  for (int at = 0; at < n; at += 16) {
    int k = n - at < 16 ? n - at : 16;
    printf("%s%08" PRIx64 "%s  ", colour(c, TONE_OFFSET), (uint64_t)(offset + at), colour_end());
    print_side(mine + at, k, TONE_MINE, 1);
    fputs("  ", stdout);
    print_side(theirs + at, k, TONE_THEIRS, 0);
    putchar('\n');
  }
}

static void print_json_runs(int32_t count, int64_t size, int64_t other_size) {
  printf("{\"count\":%d,\"size\":%" PRId64 ",\"other_size\":%" PRId64 ",\"runs\":[", count, size, other_size);
  for (int32_t i = 0; i < count; ++i) {
    printf("%s{\"offset\":\"%s\"", i == 0 ? "" : ", ", tb_compare_field(i, "offset"));
    printf(",\"this_hex\":\"%s\"", tb_compare_field(i, "this_hex"));
    printf(",\"other_hex\":\"%s\"}", tb_compare_field(i, "other_hex"));
  }
  puts("]}");
}

/* The size of OTHER as the comparison sees it. */
static int64_t other_size(const struct input *other) {
  if (other->spooled) return other->size;
  struct stat st;
  return stat(other->path, &st) == 0 ? (int64_t)st.st_size : -1;
}

/* The runs, cut at the end of the shorter file (the engine reads past it as
 * zeros, which are no bytes of that file). Returns the number of differing
 * bytes shown, or prints nothing with `quiet`. */
static int64_t show_runs(int32_t count, int64_t common, const char *a, const char *b, int quiet, int *runs) {
  int64_t differing = 0;
  char c[COLOUR_SIZE];
  *runs = 0;
  for (int32_t i = 0; i < count; ++i) {
    unsigned char mine[64], theirs[64];
    int64_t offset = 0;
    parse_offset(tb_compare_field(i, "offset"), &offset);
    if (offset >= common) break;
    int n = decode_hex(tb_compare_field(i, "this_hex"), mine, 64);
    decode_hex(tb_compare_field(i, "other_hex"), theirs, 64);
    if (n > common - offset) n = (int)(common - offset);
    if (!quiet) {
      if (*runs == 0) printf("%s%-8s  %-67s  %s%s\n", colour(c, TONE_TITLE), "offset", a, b, colour_end());
      print_run(offset, mine, theirs, n);
    }
    differing += n;
    ++*runs;
  }
  return differing;
}

int cmd_diff(const struct command *cmd, int argc, char **argv) {
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (strcmp(argv[i], "--align") == 0) return cmd_align(cmd, argc, argv);
  static const struct option longopts[] = {{"quiet", no_argument, NULL, 'q'}, {NULL, 0, NULL, 0}};
  int json = 0, quiet = 0, status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "q", longopts, &json, &status)) != -1) {
    if (c != 'q') return status;
    quiet = 1;
  }
  char *files[2];
  if ((status = take_positionals(cmd, argc, argv, 2, 2, files, names)) != EXIT_OK) return status;
  if (strcmp(files[0], "-") == 0 && strcmp(files[1], "-") == 0)
    return usage_fail(cmd, "only one of FILE and OTHER can be standard input");
  struct input in[2];
  if ((status = input_open(files[0], INPUT_ALL, &in[0])) != EXIT_OK) return status;
  if ((status = input_open(files[1], INPUT_ALL, &in[1])) != EXIT_OK) {
    input_close(&in[0]);
    return status;
  }
  if ((status = open_file(in[0].path, 0)) != EXIT_OK) goto done;
  if (tb_compare(in[1].path) != 0) {
    status = engine_fail();
    goto done;
  }
  int32_t count = tb_compare_count();
  int64_t size = tb_file_size(), other = other_size(&in[1]);
  if (count < 0 || size < 0 || other < 0) {
    status = count < 0 ? engine_fail() : fail("cannot tell the size of %s", other < 0 ? files[1] : files[0]);
    goto done;
  }
  if (json) {
    print_json_runs(count, size, other);
    status = finish_output(count > 0 || size != other ? EXIT_FAIL : EXIT_OK);
    goto done;
  }
  int64_t common = size < other ? size : other;
  int runs;
  int64_t differing = show_runs(count, common, files[0], files[1], quiet, &runs);
  int differ = runs > 0 || size != other;
  if (quiet) {
    if (differ) printf("Files %s and %s differ\n", files[0], files[1]);
  } else if (runs == 0) {
    puts(size == other ? "no differing bytes" : "no differing bytes before the end of the shorter file");
  } else {
    printf("%" PRId64 " differing byte%s in %d run%s%s\n", differing, differing == 1 ? "" : "s", runs,
           runs == 1 ? "" : "s", count == 10000 ? " (the table is full: later differences are not listed)" : "");
  }
  status = finish_output(differ ? EXIT_FAIL : EXIT_OK);
  if (size != other && !quiet && status != EXIT_USAGE) {
    /* cmp's words, after the runs, on standard error. */
    const char *shorter = size < other ? files[0] : files[1];
    fflush(stdout);
    if (common == 0)
      fprintf(stderr, "tbhex: EOF on %s which is empty\n", shorter);
    else
      fprintf(stderr, "tbhex: EOF on %s after byte %" PRId64 "\n", shorter, common);
  }
done:
  tb_close();
  input_close(&in[0]);
  input_close(&in[1]);
  return status;
}
