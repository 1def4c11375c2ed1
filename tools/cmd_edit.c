/* edit: stages writes, insertions and deletions in order, then shows or saves the result. */
#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "cli.h"
#include "tbhex.h"

enum { EDIT_OPT_WRITE = 'w', EDIT_OPT_INSERT = 'i', EDIT_OPT_DELETE = 'd' };

struct edit_arg {
  int kind;
  const char *text; /* OFF:HEX or OFF:LEN as given */
};

/* Length of the newest journal entry, read back from the listing. */
static int64_t last_staged_length(void) {
  yyjson_doc *doc = parse_engine_json(tb_staged_json());
  if (doc == NULL) return -1;
  yyjson_val *root = yyjson_doc_get_root(doc);
  yyjson_val *last = yyjson_arr_get_last(root);
  int64_t len = last != NULL ? yyjson_get_sint(yyjson_obj_get(last, "len")) : -1;
  yyjson_doc_free(doc);
  return len;
}

static const char *option_name(int kind) {
  return kind == EDIT_OPT_WRITE ? "--write" : kind == EDIT_OPT_INSERT ? "--insert" : "--delete";
}

/* Stages one edit after checking that it lies inside the logical file as the
 * earlier edits left it: the engine would clip it silently. */
static int stage(const struct command *cmd, const struct edit_arg *e) {
  const char *colon = strchr(e->text, ':');
  int64_t offset;
  if (colon == NULL)
    return usage_fail(cmd, "%s needs OFFSET:%s, got: %s", option_name(e->kind),
                      e->kind == EDIT_OPT_DELETE ? "LENGTH" : "HEX", e->text);
  /* Leading zeros make an offset as long as the caller likes. */
  char *offset_text = strndup(e->text, (size_t)(colon - e->text));
  if (offset_text == NULL) return fail("out of memory");
  int bad_offset = parse_offset(offset_text, &offset) != 0;
  free(offset_text);
  if (bad_offset) return usage_fail(cmd, "invalid offset in %s %s", option_name(e->kind), e->text);

  const char *value = colon + 1;
  int64_t size = tb_file_size();
  int64_t length = 0;
  if (e->kind == EDIT_OPT_DELETE && parse_offset(value, &length) != 0)
    return usage_fail(cmd, "invalid length in --delete %s", e->text);
  if (offset > size || (offset == size && e->kind == EDIT_OPT_WRITE))
    return fail("%s at %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)",
                option_name(e->kind), offset, (uint64_t)offset, size);

  int rc = e->kind == EDIT_OPT_WRITE    ? tb_write(value, offset)
           : e->kind == EDIT_OPT_INSERT ? tb_insert(value, offset)
                                        : tb_delete(offset, length);
  if (rc != 0) return engine_fail();
  if (e->kind == EDIT_OPT_WRITE) length = last_staged_length();
  if (e->kind != EDIT_OPT_INSERT && length > size - offset)
    return fail("%s of %" PRId64 " bytes at %" PRId64 " (0x%" PRIx64
                ") runs past the end of the file (%" PRId64 " bytes)",
                option_name(e->kind), length, offset, (uint64_t)offset, size);
  return EXIT_OK;
}

static void print_listing(yyjson_val *edits) {
  size_t i, count;
  yyjson_val *e;
  if (yyjson_arr_size(edits) == 0) {
    puts("no edits staged");
    return;
  }
  puts("staged edits:");
  yyjson_arr_foreach(edits, i, count, e) {
    int64_t len = yyjson_get_sint(yyjson_obj_get(e, "len"));
    printf("  %-6s %s%s%s  %" PRId64 " byte%s", json_str(e, "op"), colour("36"), json_str(e, "offset"),
           colour_end(), len, len == 1 ? "" : "s");
    const char *bytes = json_str(e, "bytes");
    if (bytes[0] != '\0') printf("  %s%s", bytes, len > 64 ? "..." : "");
    putchar('\n');
  }
}

/* Whether `a` and `b` name the same file, so that saving to one is saving in place. */
static int same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int cmd_edit(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {
      {"write", required_argument, NULL, EDIT_OPT_WRITE},
      {"insert", required_argument, NULL, EDIT_OPT_INSERT},
      {"delete", required_argument, NULL, EDIT_OPT_DELETE},
      {"in-place", no_argument, NULL, 'p'},
      {"out", required_argument, NULL, 'O'},
      {NULL, 0, NULL, 0},
  };
  struct edit_arg *edits = calloc((size_t)argc, sizeof *edits);
  if (edits == NULL) return fail("out of memory");
  int n_edits = 0, json = 0, in_place = 0, status = EXIT_OK, c;
  const char *out = NULL;
  while ((c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    switch (c) {
      case EDIT_OPT_WRITE:
      case EDIT_OPT_INSERT:
      case EDIT_OPT_DELETE:
        edits[n_edits++] = (struct edit_arg){c, optarg};
        break;
      case 'p':
        in_place = 1;
        break;
      case 'O':
        if (optarg[0] == '\0') status = usage_fail(cmd, "--out needs a path");
        out = optarg;
        break;
      default:
        break;
    }
    if (status != EXIT_OK) break;
  }
  char *file;
  if (status == EXIT_OK && in_place && out != NULL)
    status = usage_fail(cmd, "give --in-place or --out, not both");
  if (status == EXIT_OK) status = take_positionals(cmd, argc, argv, 1, &file);
  if (status == EXIT_OK) status = open_file(file, 1);
  int64_t size_before = tb_file_size();
  for (int i = 0; status == EXIT_OK && i < n_edits; ++i) status = stage(cmd, &edits[i]);
  free(edits);
  if (status != EXIT_OK) return status;

  /* The listing is taken before saving, which empties the journal. */
  const char *listing = tb_staged_json();
  if (listing[0] == '\0') return engine_fail();
  char *staged = strdup(listing);
  if (staged == NULL) return fail("out of memory");
  int64_t size_after = tb_file_size();
  const char *target = out;
  if (out != NULL && same_file(out, file)) target = NULL, in_place = 1;
  if ((in_place || target != NULL) && tb_save(in_place ? NULL : target) != 0) {
    free(staged);
    return engine_fail();
  }
  int saved = in_place || target != NULL;

  if (json) {
    if (saved) {
      printf("{\"staged\":%s,\"saved\":", staged);
      print_json_string(in_place ? file : target);
      printf(",\"size\":%" PRId64 "}\n", size_after);
    } else {
      printf("{\"staged\":%s,\"page\":%s}\n", staged, tb_page(0, 64, NULL));
    }
    free(staged);
    return finish_output(EXIT_OK);
  }
  yyjson_doc *doc = parse_engine_json(staged);
  free(staged);
  if (doc == NULL) return EXIT_FAIL;
  print_listing(yyjson_doc_get_root(doc));
  yyjson_doc_free(doc);
  if (saved) {
    if (n_edits == 0 && in_place)
      puts("nothing to save");
    else
      printf("saved %s (%" PRId64 " bytes)\n", in_place ? file : target, size_after);
    return finish_output(EXIT_OK);
  }
  printf("size     %" PRId64 " bytes (was %" PRId64 ")\n", size_after, size_before);
  yyjson_doc *page = parse_engine_json(tb_page(0, 64, NULL));
  if (page == NULL) return EXIT_FAIL;
  print_hex_rows(yyjson_doc_get_root(page), size_after);
  yyjson_doc_free(page);
  puts("nothing written: add --in-place or --out PATH to save");
  return finish_output(EXIT_OK);
}
