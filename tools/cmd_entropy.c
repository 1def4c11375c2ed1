/* entropy: the engine's sampled figures, then the entropy along the whole
 * file and its full byte histogram drawn as charts, or written as an image. */
#include <getopt.h>
#include <inttypes.h>
#include <math.h>
#include <string.h>

#include "byte_profile.h"
#include "cli.h"
#include "input.h"
#include "tbhex.h"

/* Eighths of a cell, from empty to full. */
static const char *const eighths[9] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

/* A byte carries at most 8 bits of entropy, so eight rows of one bit each cover the full scale.
   CHART_COLS also sizes the array of column heights. */
enum { CHART_COLS = 64, CHART_ROWS = 8 };

/* The profile as columns of one bit per byte a row, each column the blocks
 * under it taken together. */
static void print_profile(const struct byte_profile *p) {
  char c[COLOUR_SIZE];
  if (p->blocks == 0) {
    puts("entropy along the file: no bytes\n");
    return;
  }
  int cols = p->blocks < CHART_COLS ? p->blocks : CHART_COLS;
  double h[CHART_COLS];
  /* Each column starts at the block where the one before it ends, so none is skipped or counted
     twice. With 100 blocks in 64 columns the bounds run 0, 1, 3, 4; as there are never more
     columns than blocks, no column is empty. */
  for (int i = 0; i < cols; ++i) h[i] = byte_profile_entropy(p, i * p->blocks / cols, (i + 1) * p->blocks / cols);
  printf("entropy along the file: %" PRId64 " bytes in %d column%s, bits per byte (whole file %.4f)\n", p->size,
         cols, cols == 1 ? "" : "s", p->entropy_all);
  for (int row = CHART_ROWS - 1; row >= 0; --row) {
    printf("%s%d%s |%s", colour(c, TONE_OFFSET), row + 1, colour_end(), colour(c, "32"));
    for (int i = 0; i < cols; ++i) {
      /* The column's height above this row's floor, in eighths. At 5.3 bits, row 5 gets 2, row 4
         gets 10 and row 6 gets -6; the clamp below turns the last two into a full and an empty
         cell. */
      int level = (int)lround((h[i] - row) * 8.0);
      fputs(eighths[level < 0 ? 0 : level > 8 ? 8 : level], stdout);
    }
    printf("%s\n", colour_end());
  }
  printf("  +");
  for (int i = 0; i < cols; ++i) putchar('-');
  char end[24];
  int end_len = snprintf(end, sizeof end, "0x%" PRIx64, (uint64_t)p->size);
  /* The width sets the last digit of the size under the last column. In a chart too narrow for
     that, end_len + 1 still leaves a space after 0x0. */
  printf("\n   0x0%*s\n\n", cols - 3 > end_len ? cols - 3 : end_len + 1, end);
}

/* All 256 values, sixteen a row: a cell's height is the log of the count,
 * so that a value that occurs once still shows. */
static void print_histogram(const struct byte_profile *p) {
  char c[COLOUR_SIZE];
  uint64_t max = 0;
  int present = 0, top = 0;
  for (int v = 0; v < 256; ++v) {
    present += p->counts[v] > 0;
    /* The strict comparison gives a tie to the lowest byte value. */
    if (p->counts[v] > max) max = p->counts[v], top = v;
  }
  /* Without this return, an empty file would be said to have 0x00 as its most frequent value. */
  if (max == 0) {
    puts("byte histogram: no bytes");
    return;
  }
  printf("byte histogram: %d of 256 values occur; the most frequent 0x%02x, %" PRIu64 " time%s (log scale)\n",
         present, top, max, max == 1 ? "" : "s");
  /* Seven spaces match the width of the row labels printed below. */
  printf("       ");
  for (int lo = 0; lo < 16; ++lo) printf("%x ", lo);
  putchar('\n');
  for (int hi = 0; hi < 16; ++hi) {
    printf("  %s0x%x0%s ", colour(c, TONE_OFFSET), hi, colour_end());
    for (int lo = 0; lo < 16; ++lo) {
      uint64_t n = p->counts[hi * 16 + lo];
      /* Counts from 1 to max map to levels 1 to 8, so no clamp is needed: with max 1000, a count
         of 10 gives 1 + round(2.33) = 3. A max of 1 is set apart because log(1) is 0 and would be
         the divisor. */
      int level = n == 0 ? 0 : max == 1 ? 8 : 1 + (int)lround(7.0 * log((double)n) / log((double)max));
      printf("%s%s%s ", colour(c, byte_tone((unsigned char)(hi * 16 + lo))), eighths[level], colour_end());
    }
    putchar('\n');
  }
}

/* The engine's figures: eight chunks of the file's start. */
static int print_sampled(void) {
  yyjson_doc *doc = parse_engine_json(tb_entropy_json());
  if (doc == NULL) return trouble_status();
  yyjson_val *root = yyjson_doc_get_root(doc);
  /* yyjson_get_num takes integers as well as reals, so a figure written as plain 0 or 8 is read
     correctly. The chunk count is fixed text, not a field of the JSON. */
  printf("sampled  %" PRId64 " bytes in 8 chunks: average %.4f, minimum %.4f, maximum %.4f bits per byte\n\n",
         yyjson_get_sint(yyjson_obj_get(root, "sampled_bytes")), yyjson_get_num(yyjson_obj_get(root, "entropy_avg")),
         yyjson_get_num(yyjson_obj_get(root, "entropy_min")), yyjson_get_num(yyjson_obj_get(root, "entropy_max")));
  yyjson_doc_free(doc);
  return EXIT_OK;
}

int cmd_entropy(const struct command *cmd, int argc, char **argv) {
  /* Lies above every character code, so it cannot collide with a short option. */
  enum { OPT_PLOT = 0x100 };
  static const struct option longopts[] = {
      {"plot", required_argument, NULL, OPT_PLOT},
      {"length", required_argument, NULL, 'l'},
      {NULL, 0, NULL, 0},
  };
  int json = 0, status = EXIT_OK, c;
  int64_t limit = INPUT_ALL;
  const char *plot = NULL;
  char *file;
  /* A code other than these two ends the command with the status next_option stored. */
  while ((c = next_option(cmd, argc, argv, "l:", longopts, &json, &status)) != -1) {
    if (c == OPT_PLOT)
      plot = optarg;
    else if (c != 'l' || (status = parse_stream_limit(cmd, optarg, &limit)) != EXIT_OK)
      return status;
  }
  if (plot != NULL && json) return usage_fail(cmd, "give --plot or --json, not both");
  if ((status = take_input_file(cmd, argc, argv, &file)) != EXIT_OK) return status;
  /* Left unset, since every return before input_open succeeds skips input_close. */
  struct input in;
  if ((status = input_open(file, limit, &in)) != EXIT_OK) return status;
  if ((status = open_file(in.path, 0)) == EXIT_OK) {
    if (json) {
      yyjson_doc *doc;
      /* JSON output holds the engine's sampled figures alone; the whole-file profile is not read
         for it. */
      status = engine_text(tb_entropy_json(), 1, &doc);
    } else {
      struct byte_profile p;
      status = byte_profile_read(&p);
      if (status == EXIT_OK && plot != NULL) {
        status = plot_write(plot, &p);
        if (status == EXIT_OK) printf("wrote %s\n", plot);
      } else if (status == EXIT_OK) {
        status = print_sampled();
        if (status == EXIT_OK) print_profile(&p), print_histogram(&p);
      }
      /* Also reached after a failed read, so byte_profile_read must leave p fit to be freed. */
      byte_profile_free(&p);
      status = finish_output(status);
    }
  }
  tb_close();
  input_close(&in);
  return status;
}
