/* strings: the runs of printable characters in each FILE, as GNU strings prints them. */
#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "input.h"
#include "sink.h"
#include "tbhex.h"

/* GNU strings' characters: printable ASCII and the tab. */
static int is_string_char(unsigned char c) { return (c >= 0x20 && c < 0x7F) || c == '\t'; }

/* Filled once by cmd_strings and shared by all the FILEs; strings_of_open_file only reads it.
   min_len must be at least 1, and it is also the size of the held buffer. */
struct strings_args {
  int64_t min_len, limit;
  char radix; /* 0: no offsets; 'x', 'd' or 'o' */
};

/* The runs of at least min_len characters, streamed a block at a time; a run
 * is held back only until it is long enough to be shown. */
static int strings_of_open_file(const struct strings_args *sa) {
  enum { BLOCK = 1 << 20 };
  int64_t size = tb_file_size();
  unsigned char *buf = malloc(BLOCK);
  /* Less than min_len characters are ever waiting here, because a run that reaches min_len is
     written out at once, so min_len bytes are enough. */
  char *held = malloc((size_t)sa->min_len);
  if (size < 0 || buf == NULL || held == NULL) {
    free(buf);
    free(held);
    return size < 0 ? engine_fail() : fail("out of memory");
  }
  struct sink out;
  sink_init(&out);
  int64_t run_start = 0, run_len = 0;
  int showing = 0, status = EXIT_OK;
  for (int64_t off = 0; off < size && !out.failed;) {
    int64_t got = read_logical(off, buf, size - off < BLOCK ? size - off : BLOCK);
    if (got <= 0) {
      status = got < 0 ? trouble_status() : EXIT_OK;
      break;
    }
    for (int64_t i = 0; i < got;) {
      /* A run ends here. If it was shown it gets its newline; if it was too short, resetting
         run_len is enough to drop what held contains. */
      if (!is_string_char(buf[i])) {
        if (showing) sink_write(&out, "\n", 1);
        showing = 0, run_len = 0;
        ++i;
        continue;
      }
      int64_t j = i;
      while (j < got && is_string_char(buf[j])) ++j;
      /* Set only when a run begins, so a run that continues from the previous block keeps the
         offset of its first character. */
      if (run_len == 0) run_start = off + i;
      const char *span = (const char *)buf + i;
      int64_t span_len = j - i;
      /* With min_len 4, a block ending in "ab" leaves run_len 2 and "ab" in held. If the next
         block starts with "cde", 2 + 3 reaches 4: the offset, "ab" and then "cde" are written, and
         later spans of the run go straight out. */
      if (!showing && run_len + span_len >= sa->min_len) {
        if (sa->radix != 0) {
          char prefix[32];
          int n = snprintf(prefix, sizeof prefix,
                           sa->radix == 'x' ? "%7" PRIx64 " " : sa->radix == 'o' ? "%7" PRIo64 " " : "%7" PRId64 " ",
                           sa->radix == 'd' ? run_start : (int64_t)(uint64_t)run_start);
          sink_write(&out, prefix, (size_t)n);
        }
        /* run_len must not yet include the current span, since it is the number of bytes in held. */
        sink_write(&out, held, (size_t)run_len);
        showing = 1;
      }
      if (showing)
        sink_write(&out, span, (size_t)span_len);
      else
        memcpy(held + run_len, span, (size_t)span_len);
      run_len += span_len;
      i = j;
    }
    off += got;
  }
  /* A run that reaches the end of the file ends there. */
  if (showing) sink_write(&out, "\n", 1);
  sink_finish(&out);
  free(buf);
  free(held);
  return status;
}

int cmd_strings(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {
      {"bytes", required_argument, NULL, 'n'},
      {"radix", required_argument, NULL, 't'},
      {"length", required_argument, NULL, 'l'},
      {NULL, 0, NULL, 0},
  };
  struct strings_args sa = {.min_len = 4, .limit = INPUT_ALL};
  int json = 0, status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "n:t:l:", longopts, &json, &status)) != -1) {
    switch (c) {
      case 'n':
        /* The upper bound also limits the held buffer to 1 MiB. */
        if (parse_offset(optarg, &sa.min_len) != 0 || sa.min_len < 1 || sa.min_len > 1 << 20)
          return usage_fail(cmd, "invalid minimum length: %s (1 to 1048576)", optarg);
        break;
      case 't':
        /* The length is tested first, because strchr would match the terminating null of an empty
           argument. */
        if (strlen(optarg) != 1 || strchr("xdo", optarg[0]) == NULL)
          return usage_fail(cmd, "invalid radix: %s (x, d or o)", optarg);
        sa.radix = optarg[0];
        break;
      case 'l':
        if ((status = parse_stream_limit(cmd, optarg, &sa.limit)) != EXIT_OK) return status;
        break;
      default:
        return status;
    }
  }
  if (json) return usage_fail(cmd, "strings prints text only: no --json");
  int n_files = argc - optind;
  if (n_files == 0 && input_stdin_is_terminal()) return usage_fail(cmd, "missing FILE");
  /* Several files one after the other, as strings prints them. */
  for (int i = 0; i < (n_files > 0 ? n_files : 1); ++i) {
    struct input in;
    int one = input_open(n_files > 0 ? argv[optind + i] : NULL, sa.limit, &in);
    if (one == EXIT_OK) one = open_file(in.path, 0);
    if (one == EXIT_OK) one = strings_of_open_file(&sa);
    tb_close();
    input_close(&in);
    /* A failing FILE does not stop the others, and a later success does not clear its status. */
    if (one != EXIT_OK) status = one;
  }
  return finish_output(status);
}
