/* apply: rebuilds OTHER from a patch file (diff --align --patch) and FILE,
 * refusing a FILE whose size or checksum is not the one the patch was made
 * from. */
#include <getopt.h>
#include <stddef.h>

#include "cli.h"
#include "patch_file.h"

enum { OPT_OUT = 0x100 };

static const char *const names[] = {"PATCH", "FILE"};

int cmd_apply(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {{"out", required_argument, NULL, OPT_OUT}, {NULL, 0, NULL, 0}};
  int json = 0, status = EXIT_OK, c;
  const char *out = NULL;
  while ((c = next_option(cmd, argc, argv, "o:", longopts, &json, &status)) != -1) {
    if (c != OPT_OUT && c != 'o') return status;
    out = optarg;
  }
  char *files[2];
  if ((status = take_positionals(cmd, argc, argv, 2, 2, files, names)) != EXIT_OK) return status;
  if (out == NULL) return usage_fail(cmd, "--out PATH is needed");
  return patch_apply(files[0], files[1], out) == 0 ? EXIT_OK : trouble_status();
}
