/* tbhex: a hex viewer and editor for the shell, built on the engine's exported functions. */
#include <string.h>

#include "cli.h"
#include "tbhex.h"
#include "view/view_command.h"

#ifndef TBHEX_VERSION
#define TBHEX_VERSION "unknown"
#endif

static const struct command commands[] = {
    {"info", "FILE [--json]", "Show the summary of FILE: path, size, mode, sampled entropy, staged edits.",
     "", cmd_info},
    {"page", "FILE [-o OFFSET] [-n ROWS] [--raw] [--json]",
     "Show a page of FILE as a hex dump of 16-byte rows.",
     "  -o, --offset OFF  start at OFF (decimal or 0x hex; default 0)\n"
     "  -n, --rows N      show N rows, 1 to 1000 (default 64)\n"
     "      --raw         plain hex digits, 16 bytes a line\n",
     cmd_page},
    {"text", "FILE [-o OFFSET] [-n ROWS] [--json]",
     "Show the printable characters of each 16-byte row of FILE.",
     "  -o, --offset OFF  start at OFF (decimal or 0x hex; default 0)\n"
     "  -n, --rows N      show N rows, 1 to 1000 (default 64)\n",
     cmd_text},
    {"search", "FILE (--hex|--text|--utf16) PATTERN [--start OFFSET] [--context] [--json]",
     "Find PATTERN in FILE and list the offsets of the matches (at most 10000).",
     "      --hex PAT     hex digit pairs, separators allowed, ?? matches any byte\n"
     "      --text PAT    the bytes of PAT\n"
     "      --utf16 PAT   PAT in UTF-16LE\n"
     "      --start OFF   begin the scan at OFF (decimal or 0x hex)\n"
     "      --context     show the bytes around each match\n",
     cmd_search},
    {"diff", "FILE OTHER [--json]",
     "Compare FILE with OTHER byte by byte and show the runs of differing bytes side by side.\n"
     "The shorter file reads as zero bytes past its end.",
     "", cmd_diff},
    {"entropy", "FILE [--json]",
     "Show the entropy of eight chunks of the start of FILE (up to 16 MiB) and a byte histogram.", "",
     cmd_entropy},
    {"edit",
     "FILE [--write OFF:HEX] [--insert OFF:HEX] [--delete OFF:LEN]... [--in-place | --out PATH] [--json]",
     "Stage edits of FILE in the order given and save them, or show them.\n"
     "Without --in-place or --out, show the staged edits and the edited first page\n"
     "and write nothing. Offsets refer to the file as the earlier edits left it.",
     "      --write OFF:HEX   overwrite bytes at OFF\n"
     "      --insert OFF:HEX  insert bytes before OFF\n"
     "      --delete OFF:LEN  remove LEN bytes at OFF\n"
     "      --in-place        save the result over FILE\n"
     "      --out PATH        save the result to PATH, leaving FILE as it is\n",
     cmd_edit},
    {"view", "[--rw] [--color=WHEN] FILE",
     "Browse FILE in the terminal: move, search, inspect; with --rw edit and save it.",
     "      --rw          allow edits (the default is read-only)\n"
     "      --color=WHEN  auto (the default), always or never; NO_COLOR turns colour off\n"
     "\nKeys: arrows PgUp PgDn Home End, g G (file start and end), : or Ctrl-G jump\n"
     "(:0x1230 :4656 :+N :-N :end-N :50%), Tab hex/text column, v or Shift+arrows select,\n"
     "/ search (hex with ??, \"text\", u\"text\"), n N next/previous, I inspector,\n"
     "y copy out; with --rw: hex digits or text overwrite, i insert mode, x Delete delete,\n"
     "u undo, Ctrl-R redo, w save, :w PATH save as; q quit (asks when edits are staged), :q! quit.\n",
     cmd_view},
};
enum { N_COMMANDS = sizeof commands / sizeof commands[0] };

static int print_overview(FILE *to) {
  fputs("usage: tbhex COMMAND FILE [OPTIONS]\n\ncommands:\n", to);
  for (int i = 0; i < N_COMMANDS; ++i) {
    const char *summary = commands[i].summary;
    fprintf(to, "  %-8s %.*s\n", commands[i].name, (int)strcspn(summary, "\n"), summary);
  }
  fputs(
      "\nOffsets are decimal or 0x hexadecimal. --json prints the engine's JSON.\n"
      "tbhex COMMAND --help describes a command.\n",
      to);
  return EXIT_OK;
}

int main(int argc, char **argv) {
  if (argc < 2) return usage_fail(NULL, "missing command");
  const char *name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
    if (argc > 2) {
      for (int i = 0; i < N_COMMANDS; ++i)
        if (strcmp(argv[2], commands[i].name) == 0) return print_help(&commands[i]);
      return usage_fail(NULL, "unknown command: %s", argv[2]);
    }
    return finish_output(print_overview(stdout));
  }
  if (strcmp(name, "--version") == 0) {
    puts("tbhex " TBHEX_VERSION);
    return finish_output(EXIT_OK);
  }
  for (int i = 0; i < N_COMMANDS; ++i) {
    if (strcmp(name, commands[i].name) == 0) {
      int status = commands[i].run(&commands[i], argc - 1, argv + 1);
      tb_close();
      return status;
    }
  }
  if (name[0] == '-') return usage_fail(NULL, "unknown option: %s", name);
  return usage_fail(NULL, "unknown command: %s", name);
}
