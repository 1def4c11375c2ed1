/* patch: a hex dump back into bytes, staged at their offsets and saved as edit saves. */
#include <errno.h>
#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "cli.h"
#include "dump_parse.h"
#include "input.h"
#include "save.h"
#include "tbhex.h"

static const char *const names[] = {"FILE", "DUMP"};

/* Stages `n` bytes as hex text with `stage_fn` at `offset`. */
static int stage_bytes(int (*stage_fn)(const char *, int64_t), const unsigned char *b, int64_t n,
                       int64_t offset, int *n_edits) {
  static const char digits[] = "0123456789abcdef";
  char *hex = malloc(2 * (size_t)n + 1);
  if (hex == NULL) return fail("out of memory");
  for (int64_t i = 0; i < n; ++i) hex[2 * i] = digits[b[i] >> 4], hex[2 * i + 1] = digits[b[i] & 15];
  hex[2 * n] = '\0';
  int rc = stage_fn(hex, offset);
  free(hex);
  if (rc != 0) return engine_fail();
  ++*n_edits;
  return EXIT_OK;
}

/* One run: overwritten where the file has bytes, appended past its end (a
 * gap before it filled with zeros, as xxd -r leaves it). */
static int stage_run(const struct dump_run *run, int *n_edits) {
  int64_t size = tb_file_size();
  int status = EXIT_OK;
  if (run->offset > size) {
    unsigned char *zeros = calloc(1, (size_t)(run->offset - size));
    if (zeros == NULL) return fail("out of memory");
    status = stage_bytes(tb_insert, zeros, run->offset - size, size, n_edits);
    free(zeros);
    size = run->offset;
  }
  int64_t inside = size - run->offset < run->len ? size - run->offset : run->len;
  if (status == EXIT_OK && inside > 0) status = stage_bytes(tb_write, run->bytes, inside, run->offset, n_edits);
  if (status == EXIT_OK && inside < run->len)
    status = stage_bytes(tb_insert, run->bytes + inside, run->len - inside, size, n_edits);
  return status;
}

/* No FILE: the bytes go into an empty file in memory, saved to --out. */
static int empty_input(struct input *in) {
  *in = (struct input){.name = "(new file)", .fd = -1, .spooled = 1};
  in->fd = memfd_create("tbhex-new", MFD_CLOEXEC);
  if (in->fd < 0) return fail("cannot create a memory file (%s)", strerror(errno));
  snprintf(in->proc_path, sizeof in->proc_path, "/proc/self/fd/%d", in->fd);
  in->path = in->proc_path;
  return EXIT_OK;
}

int cmd_patch(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {
      {"in-place", no_argument, NULL, 'p'},
      {"out", required_argument, NULL, 'O'},
      {"decimal", no_argument, NULL, 'd'},
      {NULL, 0, NULL, 0},
  };
  int json = 0, decimal = 0, status = EXIT_OK, c;
  struct save_target target = {0};
  while (status == EXIT_OK && (c = next_option(cmd, argc, argv, "d", longopts, &json, &status)) != -1) {
    if (c == 'd')
      decimal = 1;
    else
      status = save_target_option(cmd, c, &target, status);
  }
  if (status != EXIT_OK) return status;
  char *args[2];
  if ((status = take_positionals(cmd, argc, argv, 0, 2, args, names)) != EXIT_OK) return status;
  if (!save_target_given(&target)) return usage_fail(cmd, "give --in-place or --out PATH");
  if (args[0] == NULL && target.out == NULL) return usage_fail(cmd, "without FILE, give --out PATH");
  if (args[0] != NULL && strcmp(args[0], "-") == 0 && (args[1] == NULL || strcmp(args[1], "-") == 0))
    return usage_fail(cmd, "FILE and DUMP cannot both be standard input");
  const char *dump_name = args[1] != NULL && strcmp(args[1], "-") != 0 ? args[1] : "-";
  if (strcmp(dump_name, "-") == 0 && input_stdin_is_terminal()) return usage_fail(cmd, "missing DUMP");

  /* The whole dump is read first: a malformed line leaves everything unwritten. */
  FILE *dump = strcmp(dump_name, "-") == 0 ? stdin : fopen(dump_name, "r");
  if (dump == NULL) return fail("cannot open dump: %s (%s)", dump_name, strerror(errno));
  struct dump_runs runs;
  status = dump_parse(dump, strcmp(dump_name, "-") == 0 ? "(standard input)" : dump_name, decimal, &runs);
  if (dump != stdin) fclose(dump);
  if (status != EXIT_OK) return status;

  struct input in = {.fd = -1};
  status = args[0] != NULL ? input_open(args[0], INPUT_ALL, &in) : empty_input(&in);
  if (status == EXIT_OK) status = save_target_check(cmd, &target, &in);
  if (status == EXIT_OK) status = open_file(in.path, 1);
  int n_edits = 0;
  for (int i = 0; status == EXIT_OK && i < runs.n; ++i) status = stage_run(&runs.runs[i], &n_edits);
  dump_runs_free(&runs);
  if (status == EXIT_OK) status = save_staged(&target, &in, n_edits, json, 0);
  tb_close();
  input_close(&in);
  return status;
}
