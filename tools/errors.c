/* Messages and exit statuses shared by every command. */
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "cli.h"
#include "tbhex.h"

static void vmessage(const char *fmt, va_list ap) {
  fputs("tbhex: ", stderr);
  vfprintf(stderr, fmt, ap);
  fputc('\n', stderr);
}

int fail(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vmessage(fmt, ap);
  va_end(ap);
  return EXIT_FAIL;
}

int engine_fail(void) {
  const char *msg = tb_last_error();
  return fail("%s", msg[0] != '\0' ? msg : "the engine gave no result");
}

int usage_fail(const struct command *cmd, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vmessage(fmt, ap);
  va_end(ap);
  if (cmd != NULL)
    fprintf(stderr, "usage: tbhex %s %s\n(tbhex %s --help for details)\n", cmd->name, cmd->synopsis,
            cmd->name);
  else
    fputs("usage: tbhex COMMAND FILE [OPTIONS]  (tbhex --help lists the commands)\n", stderr);
  return EXIT_USAGE;
}

int print_help(const struct command *cmd) {
  printf("usage: tbhex %s %s\n\n%s\n\n%s", cmd->name, cmd->synopsis, cmd->summary, cmd->details);
  printf(
      "  --json            print the engine's JSON instead of the human form\n"
      "  -h, --help        show this help\n");
  return finish_output(EXIT_OK);
}

int finish_output(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    int e = errno;
    fprintf(stderr, "tbhex: write error on standard output (%s)\n", strerror(e));
    return EXIT_FAIL;
  }
  return status;
}
