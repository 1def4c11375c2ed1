/* entropy: the entropy figures of the file's start with a bar each, and the histogram. */
#include <inttypes.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

/* A bar of 32 cells for a value between 0 and 8 bits per byte. */
static void print_bar(const char *name, double bits) {
  char c[COLOUR_SIZE];
  int filled = (int)(bits / 8.0 * 32.0 + 0.5);
  if (filled < 0) filled = 0;
  if (filled > 32) filled = 32;
  printf("%-8s %6.4f  %s", name, bits, colour(c, "32"));
  for (int i = 0; i < 32; ++i) {
    if (i == filled) printf("%s%s", colour_end(), colour(c, "2"));
    putchar(i < filled ? '#' : '.');
  }
  printf("%s\n", colour_end());
}

int cmd_entropy(const struct command *cmd, int argc, char **argv) {
  int json = 0;
  struct input in;
  int status = open_only_file(cmd, argc, argv, &json, &in);
  yyjson_doc *doc = NULL;
  if (status == EXIT_OK) status = engine_text(tb_entropy_json(), json, &doc);
  input_close(&in);
  if (status != EXIT_OK || doc == NULL) return status;
  char c[COLOUR_SIZE];
  yyjson_val *root = yyjson_doc_get_root(doc);

  printf("sampled  %" PRId64 " bytes in 8 chunks (bits per byte, 0 to 8)\n",
         yyjson_get_sint(yyjson_obj_get(root, "sampled_bytes")));
  print_bar("average", yyjson_get_num(yyjson_obj_get(root, "entropy_avg")));
  print_bar("minimum", yyjson_get_num(yyjson_obj_get(root, "entropy_min")));
  print_bar("maximum", yyjson_get_num(yyjson_obj_get(root, "entropy_max")));
  puts("bytes equal to each multiple of 0x10:");
  size_t i, count;
  yyjson_val *bucket;
  yyjson_arr_foreach(yyjson_obj_get(root, "buckets"), i, count, bucket) {
    printf("  %s0x%02zx%s %10" PRIu64 "%s", colour(c, TONE_OFFSET), i * 16, colour_end(), yyjson_get_uint(bucket),
           i % 4 == 3 ? "\n" : "");
  }
  if (count % 4 != 0) putchar('\n');
  yyjson_doc_free(doc);
  return finish_output(EXIT_OK);
}
