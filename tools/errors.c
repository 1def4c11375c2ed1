/* Messages and exit statuses shared by every command. */
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "cli.h"
#include "tbhex.h"

// Prints failures on standard error behind the tool's name and turns them into the exit status of
// the command at work. main records that command just before running it, and from then on
// failures, engine errors, grammar complaints and lost output all take their status from its
// trouble value. Until a command is recorded, that status is EXIT_FAIL. Usage errors stand apart
// and give EXIT_USAGE whatever is running.
static const struct command *running;

void set_running_command(const struct command *cmd) { running = cmd; }

int trouble_status(void) { return running != NULL ? running->trouble : EXIT_FAIL; }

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
  return trouble_status();
}

// The engine's text goes through "%s", so a percent sign in it is printed and not read as a
// conversion.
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
    fputs("usage: tbhex COMMAND [FILE] [OPTIONS]  (tbhex --help lists the commands)\n", stderr);
  return EXIT_USAGE;
}

int print_help(const struct command *cmd) {
  printf("usage: tbhex %s %s\n\n%s\n\n%s", cmd->name, cmd->synopsis, cmd->summary, cmd->details);
  printf("      --color=WHEN  colour: auto (on a terminal, NO_COLOR unset or empty), always, never\n");
  // The view draws a screen and strings prints text: they have no JSON form and refuse --json.
  if (strcmp(cmd->name, "view") != 0 && strcmp(cmd->name, "strings") != 0)
    printf("      --json        print the engine's JSON instead of the human form\n");
  printf("  -h, --help        show this help\n");
  // Only diff and search carry this trouble value in the command table, so a name other than diff
  // gets the grep wording.
  if (cmd->trouble == EXIT_USAGE)
    printf("\nexit status: %s\n", strcmp(cmd->name, "diff") == 0
                                      ? "0 the files are the same, 1 they differ, 2 trouble (as cmp)"
                                      : "0 a match was found, 1 none, 2 trouble (as grep)");
  else
    printf("\nexit status: 0 success, 1 a failure, 2 a usage error\n");
  return finish_output(EXIT_OK);
}

// Buffered bytes may fail only at the flush, while ferror remembers a write that failed earlier;
// either one replaces the command's own status.
int finish_output(int status) {
  if (fflush(stdout) != 0 || ferror(stdout)) {
    int e = errno;
    fprintf(stderr, "tbhex: write error on standard output (%s)\n", strerror(e));
    return trouble_status();
  }
  return status;
}

int hex_grammar_fail(const char *what, const char *text, size_t bad_at) {
  char msg[1024];
  hex_grammar_explain(msg, sizeof msg, what, text, bad_at);
  return fail("%s", msg);
}
