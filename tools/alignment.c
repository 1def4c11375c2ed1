/*
 * Turns the engine's JSON description of an alignment into C structs. Operations are fetched in
 * pages and handed one by one to a callback, while the totals are read in a single call. Each
 * parsed document is freed here on success and on early exit alike.
 */
#include "alignment.h"

#include <string.h>

#include "cli.h"
#include "tbhex.h"

/* Indexed by the enum value, so the names must stay in the enum's order; kind_of searches the same
   table in reverse. */
const char *align_kind_name(enum align_kind kind) {
  static const char *const names[] = {"copy", "insert", "delete", "replace"};
  return names[kind];
}

static int kind_of(const char *name, enum align_kind *kind) {
  for (int k = ALIGN_COPY; k <= ALIGN_REPLACE; ++k)
    if (strcmp(name, align_kind_name((enum align_kind)k)) == 0) {
      *kind = (enum align_kind)k;
      return 0;
    }
  return -1;
}

/* Counts in the engine's JSON are never negative: yyjson reads them as
 * unsigned. */
static int64_t json_count(yyjson_val *v) { return yyjson_is_uint(v) ? (int64_t)yyjson_get_uint(v) : yyjson_get_sint(v); }

/* A nonzero result from fn ends the walk and is returned as it is; -1 also stands for failures
   here. The op is a local of the loop, so fn must copy what it wants to keep. */
int align_each(int (*fn)(const struct align_op *op, void *ctx), void *ctx) {
  const int64_t count = tb_align_count();
  if (count < 0) return engine_fail(), -1;
  for (int64_t first = 0; first < count; first += 1000) {
    yyjson_doc *doc = parse_engine_json(tb_align_json(first, 1000));
    if (doc == NULL) return -1;
    yyjson_val *arr = yyjson_doc_get_root(doc), *item;
    size_t i, n;
    yyjson_arr_foreach(arr, i, n, item) {
      struct align_op op;
      if (kind_of(json_str(item, "kind"), &op.kind) != 0) {
        yyjson_doc_free(doc);
        return fail("unexpected operation from the engine"), -1;
      }
      op.offset = json_offset(yyjson_obj_get(item, "offset"));
      op.len = json_count(yyjson_obj_get(item, "len"));
      op.other_offset = json_offset(yyjson_obj_get(item, "other_offset"));
      op.other_len = json_count(yyjson_obj_get(item, "other_len"));
      int r = fn(&op, ctx);
      if (r != 0) {
        yyjson_doc_free(doc);
        return r;
      }
    }
    yyjson_doc_free(doc);
  }
  return 0;
}

int align_totals(struct align_totals *t) {
  yyjson_doc *doc = parse_engine_json(tb_align_totals_json());
  if (doc == NULL) return -1;
  yyjson_val *root = yyjson_doc_get_root(doc);
  /* Paired by index with the names below: both lists need the same order and length as the loop's
     8. */
  int64_t *fields[] = {&t->size, &t->other_size, &t->count, &t->copied, &t->inserted, &t->deleted, &t->replaced, &t->replaced_by};
  const char *names[] = {"size", "other_size", "count", "copied", "inserted", "deleted", "replaced", "replaced_by"};
  for (int i = 0; i < 8; ++i) *fields[i] = json_count(yyjson_obj_get(root, names[i]));
  yyjson_doc_free(doc);
  return 0;
}
