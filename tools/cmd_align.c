/* diff --align: the alignment of two files, as operations that turn FILE into
 * OTHER (copy, insert, delete, replace), with their totals; or, with
 * --patch OUT, a patch file that `tbhex apply` turns back into OTHER. The
 * exit status is diff's: 0 same, 1 different, 2 trouble. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <string.h>
#include <unistd.h>

#include "alignment.h"
#include "cli.h"
#include "input.h"
#include "patch_file.h"
#include "tbhex.h"

/* Option values begin at 0x100, beyond any single-character option. SHOWN is separate: the number
   of bytes previewed on each side. */
enum { OPT_ALIGN = 0x100, OPT_PATCH, SHOWN = 8 };

static const char *const names[] = {"FILE", "OTHER"};

/* Handed to print_op through align_each's `ctx`. OTHER is read through this descriptor, while FILE
   is read through the engine. */
struct listing {
  int other_fd;
  const char *other_name;
};

/* The first bytes of one side of an operation, in hex, padded to SHOWN. */
static int print_first_bytes(const unsigned char *bytes, int n, const char *tone) {
  print_hex_bytes(bytes, n, tone);
  /* n bytes print as 3n - 1 characters, and the column is 23 wide: 3 bytes take 8 and get 15
     blanks. With no bytes there is no missing separator to count, hence the separate width. */
  printf("%*s", n > 0 ? 3 * (SHOWN - n) : 3 * SHOWN - 1, "");
  return 0;
}

/* Returning non-zero makes align_each stop, so the listing ends at the first side that cannot be
   read in full. */
static int print_op(const struct align_op *op, void *ctx) {
  const struct listing *l = ctx;
  unsigned char mine[SHOWN], theirs[SHOWN];
  int n = op->len < SHOWN ? (int)op->len : SHOWN, m = op->other_len < SHOWN ? (int)op->other_len : SHOWN;
  if (n > 0 && read_logical(op->offset, mine, n) != n) return -1;
  if (m > 0) {
    ssize_t got = pread(l->other_fd, theirs, (size_t)m, (off_t)op->other_offset);
    /* errno is meaningful only when pread returned a negative value; a short count means the file
       ends before the operation does. */
    if (got != m) return fail("cannot read %s: %s", l->other_name, got < 0 ? strerror(errno) : "it is shorter"), -1;
  }
  char c[COLOUR_SIZE];
  const int changed = op->kind != ALIGN_COPY;
  /* Both colour calls write to the same buffer within one printf, which works because they ask for
     the same code. */
  printf("%-8s %s%012" PRIx64 "%s %12" PRId64 "  %s%012" PRIx64 "%s %12" PRId64 "  ", align_kind_name(op->kind),
         colour(c, TONE_OFFSET), (uint64_t)op->offset, colour_end(), op->len, colour(c, TONE_OFFSET),
         (uint64_t)op->other_offset, colour_end(), op->other_len);
  print_first_bytes(mine, n, changed ? TONE_MINE : NULL);
  fputs("  ", stdout);
  print_hex_bytes(theirs, m, changed ? TONE_THEIRS : NULL);
  putchar('\n');
  return 0;
}

static void print_totals(const struct align_totals *t) {
  printf("%" PRId64 " operation%s: %" PRId64 " bytes copied, %" PRId64 " inserted, %" PRId64 " deleted, %" PRId64
         " replaced by %" PRId64 "\n",
         t->count, t->count == 1 ? "" : "s", t->copied, t->inserted, t->deleted, t->replaced, t->replaced_by);
}

/* Operations are fetched 1000 at a time, so 2500 of them take three pages, starting at 0, 1000 and
   2000. A failure on a later page leaves partial JSON already printed, with the exit status to
   show it. */
static int print_json(void) {
  const char *totals = tb_align_totals_json();
  if (*totals == '\0') return engine_fail();
  printf("{\"totals\":%s,\"operations\":[", totals);
  const int64_t count = tb_align_count();
  for (int64_t first = 0; first < count; first += 1000) {
    const char *page = tb_align_json(first, 1000);
    size_t n = strlen(page);
    if (n < 2) return engine_fail();
    if (first > 0) fputs(", ", stdout);
    /* Drops the page's own enclosing brackets, so that the pages join into the single array opened
       above. */
    fwrite(page + 1, 1, n - 2, stdout);
  }
  puts("]}");
  return EXIT_OK;
}

/* Receives cmd_diff's arguments unchanged, so --align is still among them and has to be accepted
   and ignored here. */
int cmd_align(const struct command *cmd, int argc, char **argv) {
  static const struct option longopts[] = {
      {"align", no_argument, NULL, OPT_ALIGN}, {"patch", required_argument, NULL, OPT_PATCH}, {NULL, 0, NULL, 0}};
  int json = 0, status = EXIT_OK, c;
  const char *patch = NULL;
  while ((c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    if (c == OPT_PATCH)
      patch = optarg;
    else if (c != OPT_ALIGN)
      return status;
  }
  char *files[2];
  if ((status = take_positionals(cmd, argc, argv, 2, 2, files, names)) != EXIT_OK) return status;
  if (strcmp(files[0], "-") == 0 && strcmp(files[1], "-") == 0)
    return usage_fail(cmd, "only one of FILE and OTHER can be standard input");
  struct input in[2];
  if ((status = input_open(files[0], INPUT_ALL, &in[0])) != EXIT_OK) return status;
  if ((status = input_open(files[1], INPUT_ALL, &in[1])) != EXIT_OK) {
    input_close(&in[0]);
    return status;
  }
  /* Set before the first jump to `done`, where -1 means there is no descriptor to close. */
  struct listing l = {-1, files[1]};
  struct align_totals t;
  if ((status = open_file(in[0].path, 0)) != EXIT_OK) goto done;
  if (tb_align(in[1].path) != 0) {
    status = engine_fail();
    goto done;
  }
  if (align_totals(&t) != 0) {
    status = trouble_status();
    goto done;
  }
  /* The files are the same only if copies account for every byte of both. For "abc" against
     "abcd", 3 copied bytes match the first size but not the second, so they differ. */
  const int differ = t.copied != t.size || t.copied != t.other_size;
  if (patch != NULL) {
    if (patch_write(patch, in[0].path, in[1].path) != 0) {
      status = trouble_status();
      goto done;
    }
    /* With --json the totals are printed further down as JSON instead, which keeps the text form
       out of the output. */
    if (!json) print_totals(&t);
  } else if (json) {
    if ((status = print_json()) != EXIT_OK) goto done;
  } else {
    l.other_fd = open(in[1].path, O_RDONLY | O_CLOEXEC);
    if (l.other_fd < 0) {
      status = fail("cannot open %s: %s", files[1], strerror(errno));
      goto done;
    }
    if (t.count > 0) {
      char tone[COLOUR_SIZE];
      printf("%s%-8s %-12s %12s  %-12s %12s  %-23s  %s%s\n", colour(tone, TONE_TITLE), "op", "offset", "length",
             "other", "length", "first bytes", "other's", colour_end());
    }
    /* Covers both an engine failure and a stop requested by print_op. */
    if (align_each(print_op, &l) != 0) {
      status = trouble_status();
      goto done;
    }
    print_totals(&t);
  }
  if (json && patch != NULL) puts(tb_align_totals_json());
  /* A successful run still exits with 1 when the files differ, as diff does; finish_output can
     replace that if writing the output failed. */
  status = finish_output(differ ? EXIT_FAIL : EXIT_OK);
/* Success and failure both end here once the two inputs are open. The engine is closed before the
   inputs whose paths it was given. */
done:
  if (l.other_fd >= 0) close(l.other_fd);
  tb_close();
  input_close(&in[0]);
  input_close(&in[1]);
  return status;
}
