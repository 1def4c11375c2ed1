/* edit: stages writes, insertions and deletions in order, then shows or saves the result. */
#include <getopt.h>
#include <inttypes.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "dump.h"
#include "input.h"
#include "save.h"
#include "tbhex.h"

/* Edit options are first collected in command-line order and parsed only once the file is open,
   since each offset is checked against the size left by the edits before it. stage hands an edit
   to the engine and records its offset and byte count. Without a save target those records drive
   the preview: final_position carries each offset past the later edits, and print_edited_rows
   turns the results into windows of rows. The tb_ calls take no handle, so all steps share one
   open file. */
enum { EDIT_OPT_WRITE = 'w', EDIT_OPT_INSERT = 'i', EDIT_OPT_DELETE = 'D' };

struct edit_arg {
  int kind;
  const char *text; /* OFF:HEX or OFF:LEN as given */
  int64_t offset, length; /* once staged: where, and how many bytes it wrote, inserted or removed */
};

static const char *option_name(int kind) {
  return kind == EDIT_OPT_WRITE ? "--write" : kind == EDIT_OPT_INSERT ? "--insert" : "--delete";
}

/* Stages one edit after checking that it lies inside the logical file as the
 * earlier edits left it: the engine would clip it silently. */
static int stage(const struct command *cmd, struct edit_arg *e) {
  const char *colon = strchr(e->text, ':');
  int64_t offset;
  if (colon == NULL)
    return usage_fail(cmd, "%s needs OFFSET:%s, got: %s", option_name(e->kind),
                      e->kind == EDIT_OPT_DELETE ? "LENGTH" : "HEX", e->text);
  /* Leading zeros make an offset as long as the caller likes. */
  char *offset_text = strndup(e->text, (size_t)(colon - e->text));
  if (offset_text == NULL) return fail("out of memory");
  /* The result is kept in a flag so that the copy is freed before either way out. */
  int bad_offset = parse_offset(offset_text, &offset) != 0;
  free(offset_text);
  if (bad_offset) return usage_fail(cmd, "invalid offset in %s %s", option_name(e->kind), e->text);

  const char *value = colon + 1;
  /* Read afresh for each edit, so bytes inserted by an earlier one count as part of the file. */
  int64_t size = tb_file_size();
  int64_t length = 0;
  if (e->kind == EDIT_OPT_DELETE && parse_offset(value, &length) != 0)
    return usage_fail(cmd, "invalid length in --delete %s", e->text);
  /* An insertion at exactly the end appends, so only a write is refused there. A deletion at the
     end goes on to the length check below. */
  if (offset > size || (offset == size && e->kind == EDIT_OPT_WRITE))
    return fail("%s at %" PRId64 " (0x%" PRIx64 ") is past the end of the file (%" PRId64 " bytes)",
                option_name(e->kind), offset, (uint64_t)offset, size);

  int rc = e->kind == EDIT_OPT_WRITE    ? tb_write(value, offset)
           : e->kind == EDIT_OPT_INSERT ? tb_insert(value, offset)
                                        : tb_delete(offset, length);
  size_t bad_at;
  /* The engine's message does not give the position of the bad digit, so the value is parsed again
     to find it. If that parse accepts the text, the engine's own error is reported instead. */
  if (rc != 0 && e->kind != EDIT_OPT_DELETE && strncmp(tb_last_error(), "invalid hex bytes", 17) == 0 &&
      hex_grammar_bytes(value, 0, &bad_at) < 0)
    return hex_grammar_fail("invalid hex bytes", value, bad_at);
  if (rc != 0) return engine_fail();
  /* The engine accepted the bytes, so they follow its grammar: counting them needs no listing. */
  if (e->kind != EDIT_OPT_DELETE) length = hex_grammar_bytes(value, 0, &bad_at);
  /* Compares with the size from before the edit; an insertion is exempt because it makes its own
     room. With 10 bytes, a 3-byte write at 8 fails, as 3 > 10 - 8. Subtracting avoids overflow in
     offset + length, and the earlier check keeps the difference from going negative. The engine
     already holds the edit here, so the error must stop cmd_edit before it saves. */
  if (e->kind != EDIT_OPT_INSERT && length > size - offset)
    return fail("%s of %" PRId64 " bytes at %" PRId64 " (0x%" PRIx64
                ") runs past the end of the file (%" PRId64 " bytes)",
                option_name(e->kind), length, offset, (uint64_t)offset, size);
  e->offset = offset;
  e->length = length;
  return EXIT_OK;
}

/* Where edit `i` ends up once the later insertions and deletions have moved it. */
static int64_t final_position(const struct edit_arg *edits, int n, int i) {
  int64_t pos = edits[i].offset;
  for (int k = i + 1; k < n; ++k) {
    const struct edit_arg *e = &edits[k];
    /* An insertion at the very same offset also pushes the edit along, hence <= here and < for
       deletions. */
    if (e->kind == EDIT_OPT_INSERT && e->offset <= pos) pos += e->length;
    /* A deletion reaching over the position pulls it back no further than the deletion's own
       start. From 104, removing 10 bytes at 98 moves it by 6, to 98. */
    if (e->kind == EDIT_OPT_DELETE && e->offset < pos) pos -= e->length < pos - e->offset ? e->length : pos - e->offset;
  }
  return pos;
}

struct window {
  int64_t from, to; /* rows of 16 bytes, [from, to) in bytes */
};

static int by_start(const void *a, const void *b) {
  const struct window *x = a, *y = b;
  /* Compared rather than subtracted, since a 64-bit difference may not fit the int that qsort
     expects. */
  return x->from < y->from ? -1 : x->from > y->from;
}

/* The edited rows around each edit, a row before and after, overlapping
 * windows merged and the others set apart by "--". */
static int print_edited_rows(const struct edit_arg *edits, int n, int64_t size) {
  /* The extra element keeps the request above zero when there are no edits; calloc may return NULL
     for a zero size, which would read as out of memory. */
  struct window *w = calloc((size_t)n + 1, sizeof *w);
  if (w == NULL) return fail("out of memory");
  int k = 0;
  for (int i = 0; i < n; ++i) {
    int64_t pos = final_position(edits, n, i);
    /* A deletion leaves no bytes of its own, so the single byte now at its place stands for it. */
    int64_t len = edits[i].kind == EDIT_OPT_DELETE ? 1 : edits[i].length;
    /* For 4 bytes at 40, from is (2 - 1) * 16 = 16 and to is (43 / 16 + 2) * 16 = 64: the edited
       row 32 with one row on each side. */
    int64_t from = (pos / 16 - 1) * 16, to = ((pos + (len > 0 ? len : 1) - 1) / 16 + 2) * 16;
    w[k].from = from < 0 ? 0 : from;
    w[k].to = to > size ? size : to;
    /* An empty window, as when the file has become empty, is not counted and its slot is reused. */
    if (w[k].from < w[k].to) ++k;
  }
  /* Edits come in the order given, not by position, and the merge below compares each window only
     with the ones right after it. */
  qsort(w, (size_t)k, sizeof *w, by_start);
  struct layout lay = {.cols = 16, .group = 1};
  int status = EXIT_OK, shown = 0;
  for (int i = 0; i < k && status == EXIT_OK;) {
    int64_t from = w[i].from, to = w[i].to;
    /* Windows that merely touch are joined too: [0, 32) and [32, 64) print as one block. This loop
       also moves i past everything it merged. */
    for (++i; i < k && w[i].from <= to; ++i)
      if (w[i].to > to) to = w[i].to;
    if (shown++) puts("--");
    status = dump_hex(from, to - from, &lay);
  }
  free(w);
  return status;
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
  /* Each edit uses up at least one argument, so argc entries are enough. */
  struct edit_arg *edits = calloc((size_t)argc, sizeof *edits);
  if (edits == NULL) return fail("out of memory");
  int n_edits = 0, json = 0, status = EXIT_OK, c;
  struct save_target target = {0};
  while (status == EXIT_OK && (c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    switch (c) {
      case EDIT_OPT_WRITE:
      case EDIT_OPT_INSERT:
      case EDIT_OPT_DELETE:
        edits[n_edits++] = (struct edit_arg){.kind = c, .text = optarg};
        break;
      default:
        status = save_target_option(cmd, c, &target, status);
        break;
    }
  }
  char *file = NULL;
  /* Every path below ends in input_close, even if input_open never ran, and a zeroed fd would name
     a real descriptor. */
  struct input in = {.fd = -1};
  if (status == EXIT_OK) status = take_input_file(cmd, argc, argv, &file);
  if (status == EXIT_OK) status = input_open(file, INPUT_ALL, &in);
  if (status == EXIT_OK) status = save_target_check(cmd, &target, &in);
  if (status == EXIT_OK) status = open_file(in.path, 1);
  int64_t size_before = tb_file_size();
  for (int i = 0; status == EXIT_OK && i < n_edits; ++i) status = stage(cmd, &edits[i]);

  if (status == EXIT_OK && save_target_given(&target)) {
    status = save_staged(NULL, &target, &in, n_edits, json, 1);
  } else if (status == EXIT_OK) {
    const char *listing = tb_staged_json();
    int64_t size_after = tb_file_size();
    if (json) {
      if (listing[0] == '\0') status = engine_fail();
      else printf("{\"staged\":%s,\"page\":%s}\n", listing, tb_page(0, 64, NULL));
    } else {
      yyjson_doc *doc = parse_engine_json(listing);
      if (doc == NULL) {
        status = trouble_status();
      } else {
        print_staged_listing(yyjson_doc_get_root(doc));
        yyjson_doc_free(doc);
        printf("size     %" PRId64 " bytes (was %" PRId64 ")\n", size_after, size_before);
        status = print_edited_rows(edits, n_edits, size_after);
        puts("nothing written: add --in-place or --out PATH to save");
      }
    }
    status = finish_output(status);
  }
  free(edits);
  tb_close();
  input_close(&in);
  return status;
}
