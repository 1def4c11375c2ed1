/* Saving the staged edits for edit and patch. */
#include "save.h"

#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "cli.h"
#include "tbhex.h"

int save_target_option(const struct command *cmd, int c, struct save_target *t, int status) {
  if (c == 'p') t->in_place = 1;
  if (c == 'O') {
    if (optarg[0] == '\0') return usage_fail(cmd, "--out needs a path");
    t->out = optarg;
  }
  return status;
}

int save_target_check(const struct command *cmd, const struct save_target *t, const struct input *in) {
  if (t->in_place && t->out != NULL) return usage_fail(cmd, "give --in-place or --out, not both");
  /* Standard input is refused even when it is a redirected file: saving
   * in place would go through its /proc/self/fd link. */
  if (t->in_place && (in->spooled || strcmp(in->name, "-") == 0))
    return usage_fail(cmd, "%s cannot be saved in place: give --out PATH",
                      in->spooled ? (strcmp(in->name, "-") == 0 ? "standard input (read into memory)" : in->name)
                                  : "standard input");
  return 0;
}

int save_target_given(const struct save_target *t) { return t->in_place || t->out != NULL; }

/* Whether `a` and `b` name the same file, so that saving to one is saving in place. */
static int same_file(const char *a, const char *b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void print_staged_listing(yyjson_val *edits) {
  size_t i, count;
  yyjson_val *e;
  char c[COLOUR_SIZE];
  if (yyjson_arr_size(edits) == 0) {
    puts("no edits staged");
    return;
  }
  puts("staged edits:");
  yyjson_arr_foreach(edits, i, count, e) {
    int64_t len = yyjson_get_sint(yyjson_obj_get(e, "len"));
    printf("  %-6s %s%s%s  %" PRId64 " byte%s", json_str(e, "op"), colour(c, TONE_OFFSET),
           json_str(e, "offset"), colour_end(), len, len == 1 ? "" : "s");
    const char *bytes = json_str(e, "bytes");
    if (bytes[0] != '\0') printf("  %s%s", bytes, len > 64 ? "..." : "");
    putchar('\n');
  }
}

/* The whole journal of handle `f` as one JSON array, from pages that always
 * fit the engine's buffer (a handle's journal has no cap). */
static char *journal_of_handle(tb_file *f) {
  int64_t count = tbf_staged_count(f);
  if (count < 0) return NULL;
  size_t len = 1, cap = 64;
  char *all = malloc(cap);
  if (all == NULL) return NULL;
  all[0] = '[';
  for (int64_t first = 0; first < count; first += 1000) {
    const char *page = tbf_staged_json_range(f, first, 1000);
    size_t n = strlen(page);
    if (n < 2) {
      free(all);
      return NULL;
    }
    /* The page's entries without its brackets. */
    while (len + n + 4 > cap) cap *= 2;
    char *grown = realloc(all, cap);
    if (grown == NULL) {
      free(all);
      return NULL;
    }
    all = grown;
    if (first > 0) memcpy(all + len, ", ", 2), len += 2;
    memcpy(all + len, page + 1, n - 2), len += n - 2;
  }
  memcpy(all + len, "]", 2);
  return all;
}

int save_staged(tb_file *f, const struct save_target *t, const struct input *in, int n_edits, int json,
                int listing) {
  /* The listing is taken before saving, which empties the journal. */
  char *staged = NULL;
  if (f != NULL) {
    staged = journal_of_handle(f);
    if (staged == NULL) return tb_last_error()[0] != '\0' ? engine_fail() : fail("out of memory");
  } else {
    const char *text = tb_staged_json();
    if (text[0] == '\0') return engine_fail();
    if ((staged = strdup(text)) == NULL) return fail("out of memory");
  }
  int64_t size = f != NULL ? tbf_file_size(f) : tb_file_size();
  int in_place = t->in_place || (!in->spooled && same_file(t->out, in->path));
  const char *where = in_place ? in->name : t->out;
  if ((f != NULL ? tbf_save(f, in_place ? NULL : t->out) : tb_save(in_place ? NULL : t->out)) != 0) {
    free(staged);
    return engine_fail();
  }
  if (json) {
    printf("{\"staged\":%s,\"saved\":", staged);
    print_json_string(where);
    printf(",\"size\":%" PRId64 "}\n", size);
  } else {
    yyjson_doc *doc = listing && n_edits > 0 ? parse_engine_json(staged) : NULL;
    if (doc != NULL) print_staged_listing(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    if (n_edits == 0 && in_place)
      printf("nothing to save: %s is unchanged\n", where);
    else
      printf("saved %d edit%s to %s (%" PRId64 " bytes)\n", n_edits, n_edits == 1 ? "" : "s", where, size);
  }
  free(staged);
  return finish_output(EXIT_OK);
}
