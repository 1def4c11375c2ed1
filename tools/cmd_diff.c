/* diff: the runs of differing bytes of two files, side by side. */
#include <inttypes.h>
#include <string.h>
#include <sys/stat.h>

#include "cli.h"
#include "tbhex.h"

/* A run of up to 64 bytes, printed 16 bytes a line: offset, this side, other side. */
static void print_run(int64_t offset, const unsigned char *mine, const unsigned char *theirs, int n) {
  for (int at = 0; at < n; at += 16) {
    int k = n - at < 16 ? n - at : 16;
    printf("%s%08" PRIx64 "%s  ", colour("36"), (uint64_t)(offset + at), colour_end());
    print_hex_bytes(mine + at, k, "31");
    printf("%*s  ", 3 * (16 - k), "");
    print_hex_bytes(theirs + at, k, "32");
    putchar('\n');
  }
}

static void print_json_runs(int32_t count) {
  printf("{\"count\":%d,\"runs\":[", count);
  for (int32_t i = 0; i < count; ++i) {
    printf("%s{\"offset\":\"%s\"", i == 0 ? "" : ", ", tb_compare_field(i, "offset"));
    printf(",\"this_hex\":\"%s\"", tb_compare_field(i, "this_hex"));
    printf(",\"other_hex\":\"%s\"}", tb_compare_field(i, "other_hex"));
  }
  puts("]}");
}

int cmd_diff(const struct command *cmd, int argc, char **argv) {
  int json = 0, status = EXIT_OK;
  if (next_option(cmd, argc, argv, "", NULL, &json, &status) != -1) return status;
  char *files[2];
  if ((status = take_positionals(cmd, argc, argv, 2, files)) != EXIT_OK) return status;
  if ((status = open_file(files[0], 0)) != EXIT_OK) return status;
  if (tb_compare(files[1]) != 0) return engine_fail();
  int32_t count = tb_compare_count();
  if (count < 0) return engine_fail();
  if (json) {
    print_json_runs(count);
    return finish_output(EXIT_OK);
  }

  int64_t differing = 0;
  if (count > 0) printf("%s%-8s  %-47s  %s%s\n", colour("1"), "offset", files[0], files[1], colour_end());
  for (int32_t i = 0; i < count; ++i) {
    unsigned char mine[64], theirs[64];
    int64_t offset = 0;
    parse_offset(tb_compare_field(i, "offset"), &offset);
    int n = decode_hex(tb_compare_field(i, "this_hex"), mine, 64);
    decode_hex(tb_compare_field(i, "other_hex"), theirs, 64);
    print_run(offset, mine, theirs, n);
    differing += n;
  }
  /* The comparison reads the shorter file's missing bytes as zeros, so a
   * difference in length alone is told here. */
  int64_t size = tb_file_size();
  struct stat st;
  if (stat(files[1], &st) == 0 && (int64_t)st.st_size != size && S_ISREG(st.st_mode))
    printf("sizes differ: %s has %" PRId64 " bytes, %s has %" PRId64 "\n", files[0], size, files[1],
           (int64_t)st.st_size);
  if (count == 0)
    puts("no differing bytes");
  else
    printf("%" PRId64 " differing byte%s in %d run%s%s\n", differing, differing == 1 ? "" : "s", count,
           count == 1 ? "" : "s",
           count == 10000 ? " (the table is full: later differences are not listed)" : "");
  return finish_output(EXIT_OK);
}
