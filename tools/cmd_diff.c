/* diff: the runs of differing bytes of two files, side by side with their text,
 * and on request the equal rows around them. The exit status is cmp's: 0 same,
 * 1 different, 2 trouble. */
#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

static const char *const names[] = {"FILE", "OTHER"};

struct diff_args {
  int json, quiet;
  int64_t context; /* rows of equal bytes shown before and after each run */
  char *files[2];
};

/* One run of the engine's table, cut at the end of the shorter file. */
struct run {
  int64_t offset;
  int n;
  unsigned char mine[64], theirs[64];
};

/* One side of a line: up to 16 bytes in hex, padded, then their text. */
static void print_side(const unsigned char *bytes, int n, const char *tone, int pad) {
  print_hex_bytes(bytes, n, tone);
  printf("%*s  |", n > 0 ? 3 * (16 - n) : 47, "");
  print_text_bytes(bytes, n);
  putchar('|');
  if (pad) printf("%*s", 16 - n, "");
}

/* Bytes 16 a line: offset, this side, other side; the sides in their own
 * colours when they differ, in the bytes' tones when they are equal. */
static void print_rows(int64_t offset, const unsigned char *mine, const unsigned char *theirs, int64_t n,
                       int differ) {
  char c[COLOUR_SIZE];
  for (int64_t at = 0; at < n; at += 16) {
    int k = n - at < 16 ? (int)(n - at) : 16;
    printf("%s%08" PRIx64 "%s  ", colour(c, TONE_OFFSET), (uint64_t)(offset + at), colour_end());
    print_side(mine + at, k, differ ? TONE_MINE : NULL, 1);
    fputs("  ", stdout);
    print_side(theirs + at, k, differ ? TONE_THEIRS : NULL, 0);
    putchar('\n');
  }
}

/* The engine's runs as it keeps them, with the sizes and the totals over the common length. */
static int print_json_runs(int32_t count, int64_t size, int64_t other_size) {
  int64_t bytes = 0, runs = 0;
  if (tb_compare_total(&bytes, &runs) != 0) return engine_fail();
  printf("{\"count\":%d,\"size\":%" PRId64 ",\"other_size\":%" PRId64 ",\"differing_bytes\":%" PRId64
         ",\"differing_runs\":%" PRId64 ",\"runs\":[",
         count, size, other_size, bytes, runs);
  for (int32_t i = 0; i < count; ++i) {
    printf("%s{\"offset\":\"%s\"", i == 0 ? "" : ", ", tb_compare_field(i, "offset"));
    printf(",\"this_hex\":\"%s\"", tb_compare_field(i, "this_hex"));
    printf(",\"other_hex\":\"%s\"}", tb_compare_field(i, "other_hex"));
  }
  puts("]}");
  return finish_output(bytes > 0 || size != other_size ? EXIT_FAIL : EXIT_OK);
}

/* The engine's runs, cut at the end of the shorter file (the engine reads
 * past it as zeros, which are no bytes of that file). */
static struct run *take_runs(int32_t count, int64_t common, int *n_runs) {
  struct run *runs = malloc(((size_t)count + 1) * sizeof *runs);
  *n_runs = 0;
  if (runs == NULL) return NULL;
  for (int32_t i = 0; i < count; ++i) {
    struct run *r = &runs[*n_runs];
    r->offset = 0;
    parse_offset(tb_compare_field(i, "offset"), &r->offset);
    if (r->offset >= common) break;
    r->n = decode_hex(tb_compare_field(i, "this_hex"), r->mine, 64);
    decode_hex(tb_compare_field(i, "other_hex"), r->theirs, 64);
    if (r->n > common - r->offset) r->n = (int)(common - r->offset);
    ++*n_runs;
  }
  return runs;
}

/* Equal bytes [from, to) of both files, read from each (past the last run
 * the table kept, they may differ: each side shows its own). */
static int print_context(tb_file *other, int64_t from, int64_t to) {
  enum { CHUNK = 4096 };
  unsigned char mine[CHUNK], theirs[CHUNK];
  for (int64_t at = from; at < to;) {
    int64_t n = to - at < CHUNK ? to - at : CHUNK;
    if (read_logical(at, mine, n) != n || tbf_read(other, at, theirs, n) != n) return engine_fail();
    for (int64_t row = 0; row < n; row += 16) {
      int64_t k = n - row < 16 ? n - row : 16;
      print_rows(at + row, mine + row, theirs + row, k, memcmp(mine + row, theirs + row, (size_t)k) != 0);
    }
    at += n;
  }
  return EXIT_OK;
}

/* The runs with `context` rows of equal bytes around each; runs whose
 * context meets are one hunk, hunks are parted by "--" as grep -C parts them. */
static int show_runs(const struct diff_args *da, const struct run *runs, int n_runs, int64_t common,
                     tb_file *other) {
  char c[COLOUR_SIZE];
  int64_t around = 16 * da->context, shown_to = -1;
  printf("%s%-8s  %-67s  %s%s\n", colour(c, TONE_TITLE), "offset", da->files[0], da->files[1], colour_end());
  for (int i = 0; i < n_runs; ++i) {
    const struct run *r = &runs[i];
    int64_t from = r->offset - around < 0 ? 0 : r->offset - around;
    if (shown_to >= 0 && from > shown_to && around > 0) puts("--");
    if (from < shown_to) from = shown_to;
    int status = around > 0 ? print_context(other, from, r->offset) : EXIT_OK;
    if (status != EXIT_OK) return status;
    print_rows(r->offset, r->mine, r->theirs, r->n, 1);
    int64_t to = r->offset + r->n + around > common ? common : r->offset + r->n + around;
    if (i + 1 < n_runs && to > runs[i + 1].offset) to = runs[i + 1].offset;
    if (around > 0 && (status = print_context(other, r->offset + r->n, to)) != EXIT_OK) return status;
    shown_to = to > r->offset + r->n ? to : r->offset + r->n;
  }
  return EXIT_OK;
}

static int parse_diff_args(const struct command *cmd, int argc, char **argv, struct diff_args *da) {
  enum { OPT_CONTEXT = 0x100 };
  static const struct option longopts[] = {
      {"quiet", no_argument, NULL, 'q'},
      {"context", required_argument, NULL, OPT_CONTEXT},
      {NULL, 0, NULL, 0},
  };
  *da = (struct diff_args){0};
  int status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "q", longopts, &da->json, &status)) != -1) {
    switch (c) {
      case 'q':
        da->quiet = 1;
        break;
      case OPT_CONTEXT:
        if (parse_offset(optarg, &da->context) != 0 || da->context > 1 << 20)
          return usage_fail(cmd, "invalid --context: %s (rows, 0 to 1048576)", optarg);
        break;
      default:
        return status;
    }
  }
  if ((status = take_positionals(cmd, argc, argv, 2, 2, da->files, names)) != EXIT_OK) return status;
  if (strcmp(da->files[0], "-") == 0 && strcmp(da->files[1], "-") == 0)
    return usage_fail(cmd, "only one of FILE and OTHER can be standard input");
  return EXIT_OK;
}

/* What the comparison found, for people: the runs and the totals. */
static int report(const struct diff_args *da, const struct input *in, int32_t count, int64_t size, int64_t other) {
  int64_t common = size < other ? size : other;
  int n_runs;
  struct run *runs = take_runs(count, common, &n_runs);
  if (runs == NULL) return fail("out of memory");
  /* The totals are the engine's, over the common length, past what the table keeps. */
  int64_t differing = 0, all_runs = 0;
  if (tb_compare_total(&differing, &all_runs) != 0) {
    free(runs);
    return engine_fail();
  }
  int differ = differing > 0 || size != other, status = EXIT_OK;
  tb_file *other_file = NULL;
  if (!da->quiet && n_runs > 0 && da->context > 0 && (other_file = tbf_open(in[1].path, 0)) == NULL)
    status = engine_fail();
  if (status == EXIT_OK && da->quiet) {
    if (differ) printf("Files %s and %s differ\n", da->files[0], da->files[1]);
  } else if (status == EXIT_OK && n_runs == 0) {
    puts(size == other ? "no differing bytes" : "no differing bytes before the end of the shorter file");
  } else if (status == EXIT_OK && (status = show_runs(da, runs, n_runs, common, other_file)) == EXIT_OK) {
    printf("%" PRId64 " differing byte%s in %" PRId64 " run%s", differing, differing == 1 ? "" : "s", all_runs,
           all_runs == 1 ? "" : "s");
    if (n_runs < all_runs) printf(" (the first %d runs are listed)", n_runs);
    putchar('\n');
  }
  tbf_close(other_file);
  free(runs);
  if (status != EXIT_OK) return status;
  status = finish_output(differ ? EXIT_FAIL : EXIT_OK);
  if (size != other && !da->quiet && status != EXIT_USAGE) {
    /* cmp's words, after the runs, on standard error. */
    const char *shorter = size < other ? da->files[0] : da->files[1];
    fflush(stdout);
    if (common == 0)
      fprintf(stderr, "tbhex: EOF on %s which is empty\n", shorter);
    else
      fprintf(stderr, "tbhex: EOF on %s after byte %" PRId64 "\n", shorter, common);
  }
  return status;
}

int cmd_diff(const struct command *cmd, int argc, char **argv) {
  /* The aligned comparison is a command of its own behind --align. */
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i)
    if (strcmp(argv[i], "--align") == 0) return cmd_align(cmd, argc, argv);
  struct diff_args da;
  int status = parse_diff_args(cmd, argc, argv, &da);
  if (status != EXIT_OK) return status;
  struct input in[2];
  if ((status = input_open(da.files[0], INPUT_ALL, &in[0])) != EXIT_OK) return status;
  if ((status = input_open(da.files[1], INPUT_ALL, &in[1])) != EXIT_OK) {
    input_close(&in[0]);
    return status;
  }
  if ((status = open_file(in[0].path, 0)) == EXIT_OK) {
    int32_t count = -1;
    int64_t size = -1, other = -1;
    if (tb_compare(in[1].path) != 0 || (count = tb_compare_count()) < 0)
      status = engine_fail();
    else if (tb_compare_sizes(&size, &other) != 0)
      status = engine_fail();
    else if (da.json) {
      status = print_json_runs(count, size, other);
    } else
      status = report(&da, in, count, size, other);
  }
  tb_close();
  input_close(&in[0]);
  input_close(&in[1]);
  return status;
}
