/* entropy: the entropy figures of the file's start with a bar each, and the histogram. */
#include <inttypes.h>

#include "cli.h"
#include "tbhex.h"

/* A bar of 32 cells for a value between 0 and 8 bits per byte. */
static void print_bar(const char *name, double bits) {
  int filled = (int)(bits / 8.0 * 32.0 + 0.5);
  if (filled < 0) filled = 0;
  if (filled > 32) filled = 32;
  printf("%-8s %6.4f  %s", name, bits, colour("32"));
  for (int i = 0; i < 32; ++i) {
    if (i == filled) printf("%s%s", colour_end(), colour("2"));
    putchar(i < filled ? '#' : '.');
  }
  printf("%s\n", colour_end());
}

int cmd_entropy(const struct command *cmd, int argc, char **argv) {
  int json = 0, status = EXIT_OK;
  if (next_option(cmd, argc, argv, "", NULL, &json, &status) != -1) return status;
  char *file;
  if ((status = take_positionals(cmd, argc, argv, 1, &file)) != EXIT_OK) return status;
  if ((status = open_file(file, 0)) != EXIT_OK) return status;
  const char *text = tb_entropy_json();
  yyjson_doc *doc;
  if ((status = engine_text(text, json, &doc)) != EXIT_OK || doc == NULL) return status;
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
    printf("  %s0x%02zx%s %10" PRIu64 "%s", colour("36"), i * 16, colour_end(), yyjson_get_uint(bucket),
           i % 4 == 3 ? "\n" : "");
  }
  if (count % 4 != 0) putchar('\n');
  yyjson_doc_free(doc);
  return finish_output(EXIT_OK);
}
