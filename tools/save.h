/* Where edit and patch save: --in-place or --out PATH, and the line that says what was written. */
#ifndef TBHEX_SAVE_H
#define TBHEX_SAVE_H

#include <yyjson.h>

#include "tbhex.h"

#include "input.h"

struct command;

struct save_target {
  int in_place;
  const char *out;
};

/* Handles option `c` when it is 'p' (--in-place) or 'O' (--out PATH); any
 * other value leaves `status` as it is. Returns the status to go on with. */
int save_target_option(const struct command *cmd, int c, struct save_target *t, int status);
/* Refuses both at once, and --in-place over input that was read into memory. */
int save_target_check(const struct command *cmd, const struct save_target *t, const struct input *in);
int save_target_given(const struct save_target *t);
/*
 * Saves the logical file of handle `f` (NULL: the default handle) as asked
 * (--out naming the open file saves in place) and says so: with `listing`
 * the staged edits first, then one line "saved N edits to PATH (SIZE
 * bytes)"; with `json` the object {"staged":[...],"saved":"PATH","size":N}.
 * Returns the exit status.
 */
int save_staged(tb_file *f, const struct save_target *t, const struct input *in, int n_edits, int json,
                int listing);

/* The engine's journal listing for people, "no edits staged" when empty. */
void print_staged_listing(yyjson_val *edits);

#endif
