/* Shared pieces of the tbhex command-line host. */
#ifndef TBHEX_CLI_H
#define TBHEX_CLI_H

#include <stdint.h>
#include <stdio.h>
#include <yyjson.h>

enum { EXIT_OK = 0, EXIT_FAIL = 1, EXIT_USAGE = 2 };

struct command {
  const char *name;
  const char *synopsis; /* arguments after "tbhex NAME" */
  const char *summary;  /* one line for the command list */
  const char *details;  /* the option list of --help */
  int (*run)(const struct command *cmd, int argc, char **argv);
};

/* Each command's entry point; argv[0] is the command's name. */
int cmd_info(const struct command *cmd, int argc, char **argv);
int cmd_page(const struct command *cmd, int argc, char **argv);
int cmd_text(const struct command *cmd, int argc, char **argv);
int cmd_search(const struct command *cmd, int argc, char **argv);
int cmd_diff(const struct command *cmd, int argc, char **argv);
int cmd_entropy(const struct command *cmd, int argc, char **argv);
int cmd_edit(const struct command *cmd, int argc, char **argv);

/* ---- Errors (errors.c) ---- */

/* "tbhex: MESSAGE" on standard error; returns EXIT_FAIL. */
int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* The engine's last error as "tbhex: MESSAGE"; returns EXIT_FAIL. */
int engine_fail(void);
/* "tbhex: MESSAGE" and the command's usage line; returns EXIT_USAGE. */
int usage_fail(const struct command *cmd, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* The full help of a command on standard output; returns the exit status. */
int print_help(const struct command *cmd);
/* Flushes standard output and reports a failed write; returns the status to exit with. */
int finish_output(int status);

/* ---- Arguments (args.c) ---- */

/* Decimal or 0x-prefixed hexadecimal, 0 to INT64_MAX, nothing else around it. */
int parse_offset(const char *text, int64_t *value);

/*
 * getopt_long over one command's options, with --help (which prints the help
 * and exits) and --json handled for every command. Returns the option
 * character (or long option value), -1 at the end of the options, or OPT_STOP
 * after reporting a usage error, with *status set to EXIT_USAGE.
 */
enum { OPT_STOP = -2 };
struct option;
int next_option(const struct command *cmd, int argc, char **argv, const char *shortopts,
                const struct option *longopts, int *json, int *status);
/* The positional arguments left after the options: exactly `want` of them. */
int take_positionals(const struct command *cmd, int argc, char **argv, int want, char **out);

/* ---- Output (output.c) ---- */

/* 1 when standard output is a terminal and NO_COLOR is not set. */
int colour_enabled(void);
/* The escape sequence for `code` ("36", "1;31", ...) when colour is on, else "". */
const char *colour(const char *code);
/* The sequence that ends a colour, or "" when colour is off. */
const char *colour_end(void);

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

/* Prints the page rows in the classic 16-byte layout, leaving out the bytes
 * at and past `end` (the size of the file). */
void print_hex_rows(yyjson_val *rows, int64_t end);
/* Prints rows of "bytes_hex" one a line, cut at `end`. */
void print_raw_rows(yyjson_val *rows, int64_t end);
/* Prints bytes as "xx xx ..." in the colour `code`, or with zero bytes dimmed
 * when `code` is NULL. */
void print_hex_bytes(const unsigned char *bytes, int n, const char *code);

/* Opens `path` read-only (or writable) in the engine, reporting a failure. */
int open_file(const char *path, int writable);
/* Writes `text` as a JSON string (escaped) to standard output. */
void print_json_string(const char *text);

#endif
