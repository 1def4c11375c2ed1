/* info, page and text: the summary and the dumps of a range. */
#include <getopt.h>
#include <inttypes.h>
#include <stdarg.h>
#include <string.h>

#include "cli.h"
#include "dump.h"
#include "input.h"
#include "tbhex.h"

/* Parses the options of three commands, opens their single input, and prints either a summary or a
   dump of a byte range. The range commands share one path: the options are gathered into a
   view_args, the input is opened with a limit on how much of it is needed, the range is checked
   against the real size, and one renderer is chosen. The summary takes a shorter path through
   open_only_file and formats values from the engine's JSON. The engine's open file is shared
   state, so the range can be resolved only after open_file, and tb_close comes after the last
   read. */
static const char *const file_names[] = {"FILE"};

/* The attribute makes the compiler check the arguments against fmt, as it does for printf. Names
   are padded to nine columns so that the values line up. */
__attribute__((format(printf, 2, 3))) static void print_field(const char *name, const char *fmt, ...) {
  char c[COLOUR_SIZE];
  printf("%s%-9s%s ", colour(c, TONE_TITLE), name, colour_end());
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
}

static void print_summary(yyjson_val *info, const struct input *in) {
  int64_t size = yyjson_get_sint(yyjson_obj_get(info, "size"));
  int64_t staged = yyjson_get_sint(yyjson_obj_get(info, "staged_bytes"));
  /* Spooled input takes its name from the input struct, with "-" spelled out; otherwise the name
     comes from the engine's JSON. */
  if (in->spooled)
    print_field("file", "%s (read into memory)", strcmp(in->name, "-") == 0 ? "standard input" : in->name);
  else
    print_field("file", "%s", json_str(info, "name"));
  print_field("size", "%" PRId64 " bytes (0x%" PRIx64 ")", size, (uint64_t)size);
  print_field("mode", "%s", yyjson_get_sint(yyjson_obj_get(info, "is_rw")) ? "writable" : "read-only");
  print_field("entropy", "%.4f bits per byte", yyjson_get_num(yyjson_obj_get(info, "entropy_avg")));
  if (yyjson_get_sint(yyjson_obj_get(info, "modified")))
    print_field("edits", "staged, %" PRId64 " bytes", staged);
  else
    print_field("edits", "none");
}

/* The file argument of a command that reads one file: given, "-", or none
 * (standard input, unless that is a terminal: then the usage). */
int take_input_file(const struct command *cmd, int argc, char **argv, char **file) {
  int status = take_positionals(cmd, argc, argv, 0, 1, file, file_names);
  if (status != EXIT_OK) return status;
  if (*file == NULL && input_stdin_is_terminal()) return usage_fail(cmd, "missing FILE");
  return EXIT_OK;
}

/* The struct is reset before anything can fail, so a caller may pass it to input_close whatever
   status comes back, as cmd_info does. The options are read before the positional argument,
   because input_open needs the final limit. */
int open_only_file(const struct command *cmd, int argc, char **argv, int *json, struct input *in) {
  static const struct option longopts[] = {{"length", required_argument, NULL, 'l'}, {NULL, 0, NULL, 0}};
  int status = EXIT_OK, c;
  int64_t limit = INPUT_ALL;
  char *file;
  *in = (struct input){.fd = -1};
  while ((c = next_option(cmd, argc, argv, "l:", longopts, json, &status)) != -1)
    if (c != 'l' || (status = parse_stream_limit(cmd, optarg, &limit)) != EXIT_OK) return status;
  if ((status = take_input_file(cmd, argc, argv, &file)) != EXIT_OK) return status;
  if ((status = input_open(file, limit, in)) != EXIT_OK) return status;
  return open_file(in->path, 0);
}

int cmd_info(const struct command *cmd, int argc, char **argv) {
  int json = 0;
  struct input in;
  int status = open_only_file(cmd, argc, argv, &json, &in);
  yyjson_doc *doc = NULL;
  /* Only a non-NULL doc is summarised and freed here. When engine_text succeeds without giving
     one, its status is returned as it stands. */
  if (status == EXIT_OK && (status = engine_text(tb_info_json(), json, &doc)) == EXIT_OK && doc != NULL) {
    print_summary(yyjson_doc_get_root(doc), &in);
    yyjson_doc_free(doc);
    status = finish_output(EXIT_OK);
  }
  tb_close();
  input_close(&in);
  return status;
}

/* What page and text were asked for. */
struct view_args {
  /* Stays NULL when no FILE was given, which stands for standard input. */
  char *file;
  int64_t start; /* as given: negative counts from the end */
  int64_t length; /* -1: to the end */
  int64_t rows;   /* -1: not given */
  int start_given;
  struct layout lay;
  int cols_given, group_given;
  int raw, json;
  /* Points at the option's argument, not at a copy; NULL when --format was not given. */
  const char *format;
};

/* Options with no short letter are numbered from 0x100, above any character value, so they cannot
   collide with a letter in the switch. */
enum { OPT_RAW = 0x100, OPT_FORMAT };

/* Fills va with defaults and then the options, refuses combinations that conflict, and turns a row
   count into a length. Any status other than EXIT_OK means that the caller should return it at
   once. */
static int parse_view_args(const struct command *cmd, int argc, char **argv, int is_page,
                           struct view_args *va) {
  /* text takes the range, the columns and -d; page the layout and forms too. */
  static const struct option page_options[] = {
      {"offset", required_argument, NULL, 'o'}, {"rows", required_argument, NULL, 'n'},
      {"seek", required_argument, NULL, 's'},   {"length", required_argument, NULL, 'l'},
      {"cols", required_argument, NULL, 'c'},   {"decimal", no_argument, NULL, 'd'},
      {"group", required_argument, NULL, 'g'},  {"canonical", no_argument, NULL, 'C'},
      {"verbose", no_argument, NULL, 'v'},      {"raw", no_argument, NULL, OPT_RAW},
      {"format", required_argument, NULL, OPT_FORMAT}, {NULL, 0, NULL, 0},
  };
  static const struct option text_options[] = {
      {"offset", required_argument, NULL, 'o'}, {"rows", required_argument, NULL, 'n'},
      {"seek", required_argument, NULL, 's'},   {"length", required_argument, NULL, 'l'},
      {"cols", required_argument, NULL, 'c'},   {"decimal", no_argument, NULL, 'd'},
      {NULL, 0, NULL, 0},
  };
  *va = (struct view_args){.length = -1, .rows = -1, .lay = {.cols = 16, .group = 1, .squeeze = 1}};
  int status = EXIT_OK, c;
  /* The short string and the long table are chosen by the same flag and must list the same
     letters; this is what keeps -g, -C and -v out of text. */
  const char *shortopts = is_page ? "o:n:s:l:c:dg:Cv" : "o:n:s:l:c:d";
  while ((c = next_option(cmd, argc, argv, shortopts, is_page ? page_options : text_options, &va->json,
                          &status)) != -1) {
    int64_t v;
    switch (c) {
      /* Both options set the same start, so the last one given wins. parse_size gets a nonzero
         second argument for -s alone. */
      case 'o':
      case 's':
        if (parse_size(optarg, c == 's', &v) != 0) return usage_fail(cmd, "invalid offset: %s", optarg);
        va->start = v;
        va->start_given = 1;
        break;
      /* Only stored for now: the length depends on the column count, which may come later on the
         command line. */
      case 'n':
        if (parse_offset(optarg, &v) != 0 || v < 1) return usage_fail(cmd, "invalid row count: %s", optarg);
        va->rows = v;
        break;
      case 'l':
        if (parse_size(optarg, 0, &v) != 0) return usage_fail(cmd, "invalid length: %s", optarg);
        va->length = v;
        break;
      case 'c':
        if (parse_offset(optarg, &v) != 0 || v < 1 || v > LAYOUT_MAX_COLS)
          return usage_fail(cmd, "invalid column count: %s (1 to 256)", optarg);
        va->lay.cols = (int)v;
        va->cols_given = 1;
        break;
      /* Zero is accepted here, unlike for columns: row_format_init then leaves no gaps between the
         bytes. */
      case 'g':
        if (parse_offset(optarg, &v) != 0 || v > LAYOUT_MAX_COLS)
          return usage_fail(cmd, "invalid group size: %s (0 to 256)", optarg);
        va->lay.group = (int)v;
        va->group_given = 1;
        break;
      case 'd':
        va->lay.decimal = 1;
        break;
      case 'C':
        va->lay.canonical = 1;
        break;
      case 'v':
        va->lay.squeeze = 0;
        break;
      case OPT_RAW:
        va->raw = 1;
        break;
      case OPT_FORMAT:
        if (!copy_as_known(optarg))
          return usage_fail(cmd, "unknown format: %s (hex, c, python, base64 or binary)", optarg);
        va->format = optarg;
        break;
      default:
        return status;
    }
  }
  /* Both default to -1, so a value of 0 or more means the option was given. An explicit -l 0
     therefore still conflicts with -n. */
  if (va->rows >= 0 && va->length >= 0) return usage_fail(cmd, "give -l or -n, not both");
  if (va->lay.canonical && (va->cols_given || va->group_given || va->lay.decimal))
    return usage_fail(cmd, "-C is hexdump -C's layout: it takes no -c, -g or -d");
  /* Each term counts as 0 or 1, so a sum above 1 means two forms were asked for. --json stays out
     of the sum because it may be combined with --raw, and is tested against the other two
     separately. */
  if ((va->raw != 0) + (va->format != NULL) + va->lay.canonical > 1 ||
      (va->json && (va->format != NULL || va->lay.canonical)))
    return usage_fail(cmd, "give one of -C, --raw, --format and --json (--json goes with --raw)");
  if (va->rows >= 0) {
    /* Dividing the maximum avoids an overflow in the multiplication below. With -n 2 -c 8 the
       length becomes 16 bytes. */
    if (va->rows > INT64_MAX / va->lay.cols) return usage_fail(cmd, "invalid row count: too many rows");
    va->length = va->rows * va->lay.cols;
  }
  return take_input_file(cmd, argc, argv, &va->file);
}

/* How many bytes from the start of the input the range needs, for spooling. */
static int64_t bytes_needed(const struct view_args *va) {
  /* A range that runs to the end, or a start counted from the end, cannot be placed before the
     size is known, so the whole input is needed. Otherwise a start of 32 with a length of 16 needs
     48 bytes. */
  if (va->length < 0 || va->start < 0) return INPUT_ALL;
  /* The sum would overflow, so no finite limit is given. */
  if (va->start > INT64_MAX - va->length) return INPUT_ALL;
  return va->start + va->length;
}

/* The range within the file, as xxd takes -s and -l: a start past the end is
 * refused, a length past the end is cut there. */
static int resolve_range(const struct view_args *va, int64_t *start, int64_t *length) {
  int64_t size = tb_file_size();
  if (size < 0) return engine_fail();
  int64_t s = va->start;
  /* For a file of 100 bytes, a start of -16 becomes 84, and a length of 50 is then cut to 16. */
  if (s < 0) {
    if (-s > size)
      return fail("offset %" PRId64 " reaches before the start of the file (%" PRId64 " bytes)", s, size);
    s += size;
  }
  /* A start equal to the size is allowed and gives an empty range. */
  if (s > size)
    return fail("offset %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)", s,
                (uint64_t)s, size);
  *start = s;
  *length = va->length < 0 || va->length > size - s ? size - s : va->length;
  return EXIT_OK;
}

/* The steps build on each other: the parsed range sets the input limit, and resolve_range needs
   the file open to learn its size. Output is finished only if both opening and resolving
   succeeded, while closing also follows their failures. */
static int run_view(const struct command *cmd, int argc, char **argv, int is_page) {
  struct view_args va;
  int status = parse_view_args(cmd, argc, argv, is_page, &va);
  if (status != EXIT_OK) return status;
  struct input in;
  if ((status = input_open(va.file, bytes_needed(&va), &in)) != EXIT_OK) return status;
  int64_t start = 0, length = 0;
  if ((status = open_file(in.path, 0)) == EXIT_OK && (status = resolve_range(&va, &start, &length)) == EXIT_OK) {
    /* This tests the length as asked for, not the resolved one, so an empty file still goes to its
       renderer. */
    if (va.length == 0 && !va.json && va.format == NULL) {
      /* No rows were asked for: no output, as hexdump -n 0. The JSON array
       * and the copy-as forms are still printed, empty (xxd -i -l 0). */
    } else if (va.json) {
      status = dump_json_rows(start, length, is_page ? (va.raw ? "raw" : "full") : "text");
    } else if (!is_page) {
      status = dump_text(start, length, va.lay.cols, va.lay.decimal);
    } else if (va.format != NULL) {
      /* Without a name, copy_as prints the C bytes alone, with no array declaration or length
         variable around them. */
      const char *name = strcmp(in.name, "-") == 0 ? NULL : in.name;
      /* lay.cols is already 16 by default, so 0 is passed unless -c was given; copy_as then uses
         the format's own width. */
      status = copy_as(va.format, name, start, length, va.cols_given ? va.lay.cols : 0);
    } else if (va.raw) {
      status = dump_raw(start, length, va.lay.cols);
    } else {
      status = dump_hex(start, length, &va.lay);
    }
    status = finish_output(status);
  }
  tb_close();
  input_close(&in);
  return status;
}

int cmd_page(const struct command *cmd, int argc, char **argv) { return run_view(cmd, argc, argv, 1); }

int cmd_text(const struct command *cmd, int argc, char **argv) { return run_view(cmd, argc, argv, 0); }
