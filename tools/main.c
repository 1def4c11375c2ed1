/* tbhex: a hex viewer and editor for the shell, built on the engine's exported functions. */
#include <string.h>
#include <sys/stat.h>

#include "cli.h"
#include "tbhex.h"
#include "view/view_command.h"

#ifndef TBHEX_VERSION
/* Picks what to run from the first argument: help, the version, a command from one table, or a
   file to page. The same table feeds the command list, the help of each command and the dispatch,
   so a new row appears in all three. A command is recorded as the running one before its function
   is called, since failure messages take their exit status from it, and the engine is closed once
   it returns. Help and version output end in a flush check, so lost output changes their status. */
#define TBHEX_VERSION "unknown"
#endif

/* Shared by page and text. It ends without a blank line so that page can add its own options
   below; each user supplies the closing blank line. */
#define RANGE_HELP                                                                       \
  "  -s, --seek OFF    start at OFF; negative counts from the end (as xxd -s -64)\n"     \
  "  -l, --length LEN  show LEN bytes (cut at the end of the file); default: to the end\n" \
  "  -o, --offset OFF  start at OFF (as -s, not negative)\n"                             \
  "  -n, --rows N      show N rows (as -l N*COLS)\n"                                     \
  "  -c, --cols COLS   bytes per row, 1 to 256 (default 16)\n"                           \
  "  -d, --decimal     offsets in decimal\n"

/* The rows are listed in this order by tbhex --help. print_help adds no newline after the details,
   so a non-empty details text has to end with its own, the last one leaving a blank line before
   the options common to all commands. The final value is the status for trouble: search and diff
   use EXIT_USAGE because their 1 is already an answer (no match, files differ), while the others
   use EXIT_FAIL. */
static const struct command commands[] = {
    {"info", "[FILE] [-l LEN] [--json]",
     "Show the summary of FILE: path, size, mode, sampled entropy, staged edits.", STREAM_LIMIT_HELP "\n",
     cmd_info, EXIT_FAIL},
    {"page", "[FILE] [-s OFF] [-l LEN] [-c COLS] [-g BYTES] [-d] [-C] [-v] [--raw | --format FMT] [--json]",
     "Dump FILE (or a range of it) in hex: the whole file by default, streamed.",
     RANGE_HELP
     "  -g, --group BYTES bytes per group, 0 for none (default 1)\n"
     "  -C, --canonical   exactly hexdump -C's layout, with its closing offset line\n"
     "  -v, --verbose     show every row (by default a run of rows equal to the one\n"
     "                    before is one \"*\" line, and the last row is shown again)\n"
     "      --raw         plain hex digits, COLS bytes a line\n"
     "      --format FMT  copy-as: hex (as xxd -p), c (as xxd -i), binary (as xxd -b),\n"
     "                    python (a bytes literal), base64\n"
     "\n"
     "Sizes are decimal or 0x hex, with an optional suffix k, M or G (KiB, MiB, GiB).\n"
     "Colours (as hexyl): offsets blue; bytes by class, in hex and text alike:\n"
     "null grey, printable ASCII cyan, whitespace green, other ASCII control\n"
     "magenta, non-ASCII yellow.\n\n",
     cmd_page, EXIT_FAIL},
    {"text", "[FILE] [-s OFF] [-l LEN] [-c COLS] [-d] [--json]",
     "Show the printable characters of each row of FILE.", RANGE_HELP "\n", cmd_text, EXIT_FAIL},
    {"search", "[FILE...] (--hex|--text|--utf16) PATTERN [--start OFF] [--context] [--count] [-m N] [-q] [-d] [--json]",
     "Find PATTERN in each FILE and list the offsets of the matches (at most 10000 a\n"
     "file listed, all counted); with several files each line is FILE:OFFSET, as grep's.",
     "      --hex PAT     hex digit pairs, separators allowed, ?? matches any byte\n"
     "      --text PAT    the bytes of PAT (also --ascii)\n"
     "      --utf16 PAT   PAT in UTF-16LE\n"
     "      --start OFF   begin the scan at OFF (decimal or 0x hex)\n"
     "      --context     show the bytes around each match\n"
     "      --count       print only the number of matches (FILE:N with several files)\n"
     "  -m, --max-count N list (and count) only the first N matches of each file\n"
     "  -q, --quiet       print nothing; exit 0 at the first file with a match\n"
     "  -d, --decimal     offsets in decimal\n"
     STREAM_LIMIT_HELP "\n",
     cmd_search, EXIT_USAGE},
    {"diff", "FILE OTHER [-q] [--context N] [--json] | --align FILE OTHER [--patch OUT] [--json]",
     "Compare FILE with OTHER byte by byte and show the runs of differing bytes side by\n"
     "side, with their text. When one file is shorter, the comparison stops at its end\n"
     "and says so as cmp does (\"EOF on NAME after byte N\"). With --align, align the\n"
     "two files instead, so that an insertion shifts nothing: the operations that turn\n"
     "FILE into OTHER (copy, insert, delete, replace) with their offsets and lengths in\n"
     "both, the first bytes of each side and the totals.",
     "  -q, --quiet       say only whether the files differ\n"
     "      --context N   show N rows of equal bytes before and after each run\n"
     "      --align       align the files (copies, inserts, deletes, replaces)\n"
     "      --patch OUT   with --align: write a patch file that apply turns back into OTHER\n\n",
     cmd_diff, EXIT_USAGE},
    {"apply", "PATCH FILE --out PATH",
     "Rebuild the file a patch (diff --align --patch) was made for from FILE, into PATH.\n"
     "FILE must be the file the patch was made from: its size and checksum are checked\n"
     "first, and what is written is checked against the checksum the patch holds.",
     "  -o, --out PATH    where to write the rebuilt file\n\n", cmd_apply, EXIT_FAIL},
    {"entropy", "[FILE] [--plot IMAGE] [-l LEN] [--json]",
     "Chart the entropy along the whole of FILE and the count of each of the 256 byte\n"
     "values, after the engine's figures for eight chunks of its start (--json prints\n"
     "those).",
     "      --plot IMAGE  write the charts as an image instead: IMAGE.svg or IMAGE.png\n"
     STREAM_LIMIT_HELP "\n",
     cmd_entropy, EXIT_FAIL},
    {"strings", "[FILE...] [-n N] [-t x|d|o] [-l LEN]",
     "Print the runs of at least N (default 4) printable characters (ASCII and the\n"
     "tab) of each FILE, one a line, as GNU strings does.",
     "  -n, --bytes N     the shortest run shown\n"
     "  -t, --radix R     precede each run with its offset: x hex, d decimal, o octal\n"
     STREAM_LIMIT_HELP "\n",
     cmd_strings, EXIT_FAIL},
    {"inspect", "FILE OFFSET [--json]",
     "Show what the bytes at OFFSET mean: integers of each width and byte order,\n"
     "floats, the character there, timestamps, a GUID. A negative OFFSET counts\n"
     "from the end; put it after -- (tbhex inspect FILE -- -16).",
     "", cmd_inspect, EXIT_FAIL},
    {"edit",
     "[FILE] [--write OFF:HEX] [--insert OFF:HEX] [--delete OFF:LEN]... [--in-place | --out PATH] [--json]",
     "Stage edits of FILE in the order given and save them, or show them.\n"
     "Without --in-place or --out NOTHING IS WRITTEN: the staged edits are shown with\n"
     "the edited rows around each. Offsets refer to the file as the earlier edits\n"
     "left it. Input read from a pipe can only be saved with --out.",
     "      --write OFF:HEX   overwrite bytes at OFF\n"
     "      --insert OFF:HEX  insert bytes before OFF\n"
     "      --delete OFF:LEN  remove LEN bytes at OFF\n"
     "      --in-place        save the result over FILE\n"
     "      --out PATH        save the result to PATH, leaving FILE as it is\n\n",
     cmd_edit, EXIT_FAIL},
    {"patch", "[FILE] [DUMP] (--in-place | --out PATH) [-d | -A RADIX] [--order=file|little]",
     "Turn a hex dump back into bytes: read DUMP (standard input by default) and write\n"
     "the bytes it shows at their offsets of FILE (past its end they are appended).\n"
     "Without FILE, --out PATH builds a new file as the dump is read, the gaps between\n"
     "its rows left as holes. Reads the tool's own dumps, hexdump -C, plain hexdump and\n"
     "od -x (little-endian words, cut to the closing offset), xxd's default layout,\n"
     "xxd -e and xxd -p, \"*\" lines of repeated rows included. A malformed line, or a\n"
     "dump whose byte order or offset radix its rows leave open, is refused with its\n"
     "line number and nothing is written.",
     "      --in-place    save the result over FILE\n"
     "      --out PATH    save the result to PATH\n"
     "  -d, --decimal     the dump's offsets are decimal (tbhex page -d, od -A d)\n"
     "  -A, --address-radix RADIX\n"
     "                    the offsets' radix: x hex, o octal (od's default), d decimal\n"
     "      --order=ORDER xxd's groups: file (xxd) or little-endian words (xxd -e)\n\n",
     cmd_patch, EXIT_FAIL},
    {"view", "[--rw] [FILE] | FILE OTHER",
     "Browse FILE in the terminal: move, search, inspect; with --rw edit and save it.\n"
     "With two files, show them side by side, rows aligned as diff --align aligns them.",
     "      --rw          allow edits (the default is read-only; piped input is always read-only)\n"
     "\nKeys: arrows PgUp PgDn Home End, g G (file start and end), : or Ctrl-G jump\n"
     "(:0x1230 :4656 :+N :-N :end-N :50%), Tab hex/text column, v or Shift+arrows select,\n"
     "/ search (hex with ??, \"text\", u\"text\"), n N next/previous, I inspector,\n"
     "y copy out; with --rw: hex digits or text overwrite, i insert mode, x Delete delete,\n"
     "u undo, Ctrl-R redo, w save, :w PATH save as; q quit (asks when edits are staged), :q! quit.\n"
     "Two files: arrows PgUp PgDn (space) Home End g G scroll, ] [ next/previous difference, q quit.\n\n",
     cmd_view, EXIT_FAIL},
};
/* PAGE_COMMAND is the index of the "page" row above. Moving that row, or putting one before it,
   means changing this number too, or a bare file name would run cmd_page under another command's
   name and trouble status. */
enum { N_COMMANDS = sizeof commands / sizeof commands[0], PAGE_COMMAND = 1 };

/* The first sentence of a command's summary, its lines joined and wrapped
 * again to fit beside the command names. */
static void print_first_sentence(FILE *to, const char *summary) {
  /* The caller has already printed ten columns, two blanks and a name padded to eight, and each
     word brings a blank in front, so the text begins after eleven. A name longer than eight
     characters would push its first line out of step. */
  enum { INDENT = 11, WIDTH = 79 };
  int column = INDENT;
  const char *p = summary;
  int done = 0;
  while (!done && *p != '\0') {
    while (*p == ' ' || *p == '\n') ++p;
    /* A word runs to the next blank or newline, so the line breaks inside a summary vanish. The
       length is zero only when blanks end the text, and leaving then also keeps p[n - 1] below
       from reading before the word. An abbreviation with a full stop inside a summary's first
       sentence would cut the sentence there. */
    size_t n = strcspn(p, " \n");
    if (n == 0) break;
    /* A word that ends in a full stop ends the sentence. */
    done = p[n - 1] == '.';
    /* The first word of a line is never wrapped, so one too long for the width overflows instead
       of leaving an empty line above it. The continuation is padded by one less than the indent
       because the word's own blank fills the last column. */
    if (column > INDENT && column + 1 + (int)n > WIDTH) {
      fprintf(to, "\n%*s", INDENT - 1, "");
      column = INDENT;
    }
    fprintf(to, " %.*s", (int)n, p);
    /* The count grows by the blank and the word: after "Show" it goes from 11 to 16. */
    column += 1 + (int)n;
    p += n;
  }
  fputc('\n', to);
}

/* The status is a constant; whether the text really got out is found by finish_output, through
   which main passes this result. */
static int print_overview(FILE *to) {
  fputs("usage: tbhex COMMAND [FILE] [OPTIONS]\n       tbhex FILE [OPTIONS]   (as tbhex page FILE)\n\ncommands:\n", to);
  for (int i = 0; i < N_COMMANDS; ++i) {
    fprintf(to, "  %-8s", commands[i].name);
    print_first_sentence(to, commands[i].summary);
  }
  fputs(
      "\nFILE may be \"-\", a pipe, a FIFO, a character device or a file that reports\n"
      "size 0, as in /proc (read into memory); without FILE standard input is read.\n"
      "Offsets are decimal or 0x hexadecimal.\n"
      "--json prints the engine's JSON. tbhex COMMAND --help describes a command.\n"
      "\nexit status: diff 0 same, 1 different, 2 trouble (as cmp); search 0 found,\n"
      "1 not found, 2 trouble (as grep); the others 0 success, 1 failure, 2 usage error.\n",
      to);
  return EXIT_OK;
}

/* The order of the tests decides what a name means. Help and version words come first, then
   command names, then unknown options, and only what is left is tried as a file, so a file called
   "diff" in the current directory never hides the command. */
int main(int argc, char **argv) {
  if (argc < 2) return usage_fail(NULL, "missing command");
  const char *name = argv[1];
  if (strcmp(name, "--help") == 0 || strcmp(name, "-h") == 0 || strcmp(name, "help") == 0) {
    /* "tbhex help diff" and "tbhex --help diff" print the same text as the command's own help.
       Arguments after the second are ignored. No command is recorded on this path, so a failed
       write here ends with EXIT_FAIL. */
    if (argc > 2) {
      for (int i = 0; i < N_COMMANDS; ++i)
        if (strcmp(argv[2], commands[i].name) == 0) return print_help(&commands[i]);
      return usage_fail(NULL, "unknown command: %s", argv[2]);
    }
    return finish_output(print_overview(stdout));
  }
  if (strcmp(name, "--version") == 0 || strcmp(name, "-V") == 0) {
    printf("tbhex %s (libtbhex %s)\n", TBHEX_VERSION, tb_version());
    return finish_output(EXIT_OK);
  }
  for (int i = 0; i < N_COMMANDS; ++i) {
    if (strcmp(name, commands[i].name) == 0) {
      set_running_command(&commands[i]);
      /* The command sees its own name as argv[0]: "tbhex page f -c 8" arrives as four arguments,
         "page", "f", "-c" and "8". */
      int status = commands[i].run(&commands[i], argc - 1, argv + 1);
      /* The status is kept first and the engine closed afterwards, on success and failure alike,
         so commands may return early without closing it. */
      tb_close();
      return status;
    }
  }
  /* A lone "-" passes, as it stands for standard input. Anything else with a leading dash is
     refused before the file system is asked, so a file named "-x" has to be given as "./-x", and
     options cannot come before the file in the short form. */
  if (name[0] == '-' && name[1] != '\0') return usage_fail(NULL, "unknown option: %s", name);
  /* tbhex FILE pages FILE, as tbhex page FILE does; a file named like a
   * command is reached as ./NAME. */
  struct stat st;
  /* stat only shows that the name exists, whatever its kind; a directory gets through too and is
     left to cmd_page. "-" is tested first because it needs no file of that name. */
  if (strcmp(name, "-") == 0 || stat(name, &st) == 0) {
    set_running_command(&commands[PAGE_COMMAND]);
    /* The arguments go in whole, unlike in the loop above: the program's name stands where "page"
       would, so FILE is argv[1] in both forms. */
    int status = cmd_page(&commands[PAGE_COMMAND], argc, argv);
    tb_close();
    return status;
  }
  /* A mistyped command and a missing file look alike here, so the message names both; the status
     is EXIT_USAGE. */
  return usage_fail(NULL, "unknown command: %s (and no file of that name)", name);
}
