/* info, page and text: the summary and the two page views. */
#include <getopt.h>
#include <inttypes.h>
#include <stdarg.h>
#include <string.h>

#include "cli.h"
#include "tbhex.h"

__attribute__((format(printf, 2, 3))) static void print_field(const char *name, const char *fmt, ...) {
  printf("%s%-9s%s ", colour("1"), name, colour_end());
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  putchar('\n');
}

static void print_summary(yyjson_val *info) {
  int64_t size = yyjson_get_sint(yyjson_obj_get(info, "size"));
  int64_t staged = yyjson_get_sint(yyjson_obj_get(info, "staged_bytes"));
  print_field("file", "%s", json_str(info, "name"));
  print_field("size", "%" PRId64 " bytes (0x%" PRIx64 ")", size, (uint64_t)size);
  print_field("mode", "%s", yyjson_get_sint(yyjson_obj_get(info, "is_rw")) ? "writable" : "read-only");
  print_field("entropy", "%.4f bits per byte", yyjson_get_num(yyjson_obj_get(info, "entropy_avg")));
  if (yyjson_get_sint(yyjson_obj_get(info, "modified")))
    print_field("edits", "staged, %" PRId64 " bytes", staged);
  else
    print_field("edits", "none");
}

int cmd_info(const struct command *cmd, int argc, char **argv) {
  int json = 0, status = EXIT_OK;
  if (next_option(cmd, argc, argv, "", NULL, &json, &status) != -1) return status;
  char *file;
  if ((status = take_positionals(cmd, argc, argv, 1, &file)) != EXIT_OK) return status;
  if ((status = open_file(file, 0)) != EXIT_OK) return status;

  const char *text = tb_info_json();
  yyjson_doc *doc;
  if ((status = engine_text(text, json, &doc)) != EXIT_OK || doc == NULL) return status;
  print_summary(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  return finish_output(EXIT_OK);
}

/* The options that page and text share: -o OFFSET and -n ROWS. */
struct view_args {
  char *file;
  int64_t offset;
  int32_t rows;
  int raw;
  int json;
};

static int parse_view_args(const struct command *cmd, int argc, char **argv, int allow_raw,
                           struct view_args *va) {
  static const struct option longopts[] = {
      {"offset", required_argument, NULL, 'o'},
      {"rows", required_argument, NULL, 'n'},
      {"raw", no_argument, NULL, 'r'},
      {NULL, 0, NULL, 0},
  };
  *va = (struct view_args){.rows = 64};
  int status = EXIT_OK, c;
  while ((c = next_option(cmd, argc, argv, "o:n:", longopts, &va->json, &status)) != -1) {
    int64_t v;
    switch (c) {
      case 'o':
        if (parse_offset(optarg, &v) != 0) return usage_fail(cmd, "invalid offset: %s", optarg);
        va->offset = v;
        break;
      case 'n':
        if (parse_offset(optarg, &v) != 0 || v < 1 || v > 1000)
          return usage_fail(cmd, "invalid row count: %s (1 to 1000)", optarg);
        va->rows = (int32_t)v;
        break;
      case 'r':
        if (!allow_raw) return usage_fail(cmd, "unknown option: --raw");
        va->raw = 1;
        break;
      default:
        return status;
    }
  }
  if ((status = take_positionals(cmd, argc, argv, 1, &va->file)) != EXIT_OK) return status;
  if ((status = open_file(va->file, 0)) != EXIT_OK) return status;
  int64_t size = tb_file_size();
  if (va->offset > size)
    return fail("offset %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)",
                va->offset, (uint64_t)va->offset, size);
  return EXIT_OK;
}

int cmd_page(const struct command *cmd, int argc, char **argv) {
  struct view_args va;
  int status = parse_view_args(cmd, argc, argv, 1, &va);
  if (status != EXIT_OK) return status;
  const char *text = tb_page(va.offset, va.rows, va.raw ? "raw" : NULL);
  yyjson_doc *doc;
  if ((status = engine_text(text, va.json, &doc)) != EXIT_OK || doc == NULL) return status;
  if (va.raw)
    print_raw_rows(yyjson_doc_get_root(doc), tb_file_size());
  else
    print_hex_rows(yyjson_doc_get_root(doc), tb_file_size());
  yyjson_doc_free(doc);
  return finish_output(EXIT_OK);
}

int cmd_text(const struct command *cmd, int argc, char **argv) {
  struct view_args va;
  int status = parse_view_args(cmd, argc, argv, 0, &va);
  if (status != EXIT_OK) return status;
  const char *text = tb_ascii_only(va.offset, va.rows);
  yyjson_doc *doc;
  if ((status = engine_text(text, va.json, &doc)) != EXIT_OK || doc == NULL) return status;
  int64_t end = tb_file_size();
  size_t i, count;
  yyjson_val *row;
  yyjson_arr_foreach(yyjson_doc_get_root(doc), i, count, row) {
    int64_t off = json_offset(yyjson_obj_get(row, "off"));
    if (off < 0 || off >= end) break;
    printf("%s%08" PRIx64 "%s  %s\n", colour("36"), (uint64_t)off, colour_end(), json_str(row, "text"));
  }
  yyjson_doc_free(doc);
  return finish_output(EXIT_OK);
}
