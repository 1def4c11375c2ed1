/* Shared pieces of the tbhex command-line host. */
#ifndef TBHEX_CLI_H
#define TBHEX_CLI_H

#include <stdint.h>
#include <stdio.h>
#include <yyjson.h>

#include "hex_grammar.h"
#include "utf8.h"

/* Exit statuses. diff and search follow cmp and grep instead: 0 same/found,
 * 1 different/not found, 2 trouble (see the commands). */
enum { EXIT_OK = 0, EXIT_FAIL = 1, EXIT_USAGE = 2 };

struct command {
  const char *name;
  const char *synopsis; /* arguments after "tbhex NAME" */
  const char *summary;  /* one line for the command list */
  const char *details;  /* the option list of --help */
  int (*run)(const struct command *cmd, int argc, char **argv);
  /* The status every failure of this command exits with (EXIT_FAIL, or 2
   * for the commands that answer a yes/no question through their status). */
  int trouble;
};

/* Each command's entry point; argv[0] is the command's name. */
int cmd_info(const struct command *cmd, int argc, char **argv);
int cmd_page(const struct command *cmd, int argc, char **argv);
int cmd_text(const struct command *cmd, int argc, char **argv);
int cmd_search(const struct command *cmd, int argc, char **argv);
int cmd_diff(const struct command *cmd, int argc, char **argv);
/* diff --align (cmd_align.c) and apply (cmd_apply.c). */
int cmd_align(const struct command *cmd, int argc, char **argv);
int cmd_apply(const struct command *cmd, int argc, char **argv);
int cmd_entropy(const struct command *cmd, int argc, char **argv);
int cmd_edit(const struct command *cmd, int argc, char **argv);
int cmd_patch(const struct command *cmd, int argc, char **argv);
int cmd_inspect(const struct command *cmd, int argc, char **argv);
int cmd_strings(const struct command *cmd, int argc, char **argv);

/* ---- Errors (errors.c) ---- */

/* "tbhex: MESSAGE" on standard error; returns the running command's trouble
 * status (EXIT_FAIL outside a command). */
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The engine's last error as "tbhex: MESSAGE"; returns as fail does. */
int engine_fail(void);
/* "tbhex: MESSAGE" and the command's usage line; returns EXIT_USAGE. */
int usage_fail(const struct command *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The full help of a command on standard output; returns the exit status. */
int print_help(const struct command *cmd);
/* Flushes standard output and reports a failed write; returns the status to exit with. */
int finish_output(int status);
/* The command now running, whose trouble status fail() returns. */
void set_running_command(const struct command *cmd);
/* The status a failure of the running command exits with. */
int trouble_status(void);

/* ---- Arguments (args.c) ---- */

/* Decimal or 0x-prefixed hexadecimal, 0 to INT64_MAX, nothing else around it. */
int parse_offset(const char *text, int64_t *value);
/* As parse_offset, with an optional suffix k, M or G (KiB, MiB, GiB) and, when
 * `signed_ok`, a leading "-" (or "+"). */
int parse_size(const char *text, int signed_ok, int64_t *value);

/* -l LEN of the commands that read a whole input: how much of a stream (a
 * pipe, a device, a file that reports size 0) to read. */
int parse_stream_limit(const struct command *cmd, const char *text, int64_t *limit);
#define STREAM_LIMIT_HELP \
  "  -l, --length LEN  read at most LEN bytes of a stream: a pipe, a device, or a file\n" \
  "                    that reports size 0, as in /proc (default: a pipe to its end,\n" \
  "                    such a file up to 64 MiB)\n"

/*
 * getopt_long over one command's options, with --help (which prints the help
 * and exits), --json and --color=WHEN handled for every command. Returns the
 * option character (or long option value), -1 at the end of the options, or
 * OPT_STOP after reporting a usage error, with *status set to EXIT_USAGE.
 */
enum { OPT_STOP = -2 };
struct option;
int next_option(const struct command *cmd, int argc, char **argv, const char *shortopts,
                const struct option *longopts, int *json, int *status);
/* The positional arguments left after the options: between `least` and `most`
 * of them; missing ones are set to NULL. `names` names them for the message. */
int take_positionals(const struct command *cmd, int argc, char **argv, int least, int most, char **out,
                     const char *const *names);

/* The one FILE of a command that reads a file: given, "-", or none for
 * standard input (unless that is a terminal: then the usage, status 2). */
int take_input_file(const struct command *cmd, int argc, char **argv, char **file);
struct input;
/* For a command that takes only the common options and FILE (info,
 * entropy): parses them and opens FILE read-only in the engine. `in` is
 * always left for input_close. */
int open_only_file(const struct command *cmd, int argc, char **argv, int *json, struct input *in);

/* ---- Output (output.c) ---- */

/* Colour choice: --color=auto (the default: on a terminal without NO_COLOR),
 * always or never. Returns -1 for an unknown word. */
int set_colour_mode(const char *when);
/* 1 when colour is on for standard output. */
int colour_enabled(void);
enum { COLOUR_SIZE = 16 };
/* Writes the escape sequence for `code` ("36", "1;31", ...) into `buf` (of
 * COLOUR_SIZE bytes) when colour is on, else "", and returns `buf`. */
const char *colour(char *buf, const char *code);
/* The sequence that ends a colour, or "" when colour is off. */
const char *colour_end(void);

/* The colours of the tool, by what they mark. The byte classes follow hexyl. */
#define TONE_OFFSET "34"
#define TONE_NULL "90"
#define TONE_PRINT "36"
#define TONE_SPACE "32"
#define TONE_CONTROL "35"
#define TONE_HIGH "33"
#define TONE_TITLE "1"
#define TONE_MATCH "1;31"
#define TONE_MINE "31"
#define TONE_THEIRS "32"
/* The tone of byte value `b`: null, printable ASCII, ASCII whitespace, other
 * ASCII control, or not ASCII. */
const char *byte_tone(unsigned char b);

/* Parses the engine's JSON; "" means the call failed (its error is reported).
 * Returns NULL after printing the error. */
yyjson_doc *parse_engine_json(const char *text);
/* The engine's text in the form asked for: with `json` it is printed unchanged
 * and *doc is NULL; otherwise *doc is its parse, for the human form. Returns
 * EXIT_OK, or the exit status of a failure (already reported). */
int engine_text(const char *text, int json, yyjson_doc **doc);
/* "0x..." offset text of the engine as a number; -1 when malformed. */
int64_t json_offset(yyjson_val *val);
/* String member `key` of `obj`, or "" when absent. */
const char *json_str(yyjson_val *obj, const char *key);
/* Decodes hex digit pairs (separators: blanks) into at most `cap` bytes;
 * returns the number of bytes. */
int decode_hex(const char *text, unsigned char *dst, int cap);

/* Prints bytes as "xx xx ..." in the colour `code`, or each in its byte tone
 * when `code` is NULL. */
void print_hex_bytes(const unsigned char *bytes, int n, const char *code);
/* Prints bytes as text ("." for all but 0x20..0x7E), each in its tone. */
void print_text_bytes(const unsigned char *bytes, int n);

/* Opens `path` read-only (or writable) in the engine, reporting a failure. */
int open_file(const char *path, int writable);
/* Copies up to `len` bytes of the logical file at `offset` into `dst`;
 * returns the number copied, or -1 after reporting the engine's error. */
int64_t read_logical(int64_t offset, void *dst, int64_t len);
/* Writes `text` as a JSON string (escaped) to standard output. */
void print_json_string(const char *text);

/* "tbhex: " and what hex_grammar_explain says of text the grammar refused;
 * returns as fail does. */
int hex_grammar_fail(const char *what, const char *text, size_t bad_at);

#endif
