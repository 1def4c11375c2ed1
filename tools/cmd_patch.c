/* patch: a hex dump back into bytes. A new file is written as the dump is
 * read; bytes for an existing file are staged at their offsets and saved as
 * edit saves. */
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <inttypes.h>
#include <libgen.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"
#include "dump_parse.h"
#include "input.h"
#include "save.h"
#include "tbhex.h"

static const char *const names[] = {"FILE", "DUMP"};

/* ---- Into an existing file, through the engine ---- */

/* The dump's bytes staged on a handle of FILE as they are read: bytes that
 * follow each other gather into one edit of up to 1 MiB, overwritten where
 * the file has bytes and appended past its end (a gap before them filled
 * with zeros, as xxd -r leaves it). A handle's journal has no cap. */
struct file_patch {
  tb_file *f;
  int64_t size; /* of the logical file so far */
  unsigned char *buf;
  int64_t buf_off, buf_len;
  int edits;
};

enum { FILE_PATCH_BLOCK = 1 << 20 };

static int stage_block(struct file_patch *fp) {
  static const unsigned char zeros[1 << 16];
  int64_t off = fp->buf_off, n = fp->buf_len;
  fp->buf_len = 0;
  if (n == 0) return 0;
  /* The gap's zeros count as one edit, however many blocks they take. */
  if (fp->size < off) ++fp->edits;
  while (fp->size < off) {
    int64_t k = off - fp->size < (int64_t)sizeof zeros ? off - fp->size : (int64_t)sizeof zeros;
    if (tbf_insert_bytes(fp->f, fp->size, zeros, (size_t)k) != 0) return engine_fail(), -1;
    fp->size += k;
  }
  int64_t inside = fp->size - off < n ? fp->size - off : n;
  if (inside > 0) {
    if (tbf_write_bytes(fp->f, off, fp->buf, (size_t)inside) != 0) return engine_fail(), -1;
    ++fp->edits;
  }
  if (inside < n) {
    if (tbf_insert_bytes(fp->f, fp->size, fp->buf + inside, (size_t)(n - inside)) != 0) return engine_fail(), -1;
    fp->size += n - inside;
    ++fp->edits;
  }
  return 0;
}

static int file_patch_put(void *ctx, int64_t off, const unsigned char *b, int64_t n) {
  struct file_patch *fp = ctx;
  if (off != fp->buf_off + fp->buf_len || fp->buf_len + n > FILE_PATCH_BLOCK) {
    int err = stage_block(fp);
    if (err != 0) return err;
    fp->buf_off = off;
  }
  while (n > 0) {
    int64_t k = FILE_PATCH_BLOCK - fp->buf_len < n ? FILE_PATCH_BLOCK - fp->buf_len : n;
    memcpy(fp->buf + fp->buf_len, b, (size_t)k);
    fp->buf_len += k, b += k, n -= k, off += k;
    if (fp->buf_len == FILE_PATCH_BLOCK) {
      int err = stage_block(fp);
      if (err != 0) return err;
      fp->buf_off = off;
    }
  }
  return 0;
}

/* Nothing reaches FILE before the whole dump was read and staged. */
static int patch_file(const char *file, FILE *dump, const char *dump_name, const struct dump_options *opt,
                      const struct save_target *target, int json, const struct command *cmd) {
  struct input in = {.fd = -1};
  struct file_patch fp = {0};
  int status = input_open(file, INPUT_ALL, &in);
  if (status == EXIT_OK) status = save_target_check(cmd, target, &in);
  if (status == EXIT_OK && (fp.f = tbf_open(in.path, 1)) == NULL) status = engine_fail();
  if (status == EXIT_OK && ((fp.size = tbf_file_size(fp.f)) < 0 || (fp.buf = malloc(FILE_PATCH_BLOCK)) == NULL))
    status = fp.size < 0 ? engine_fail() : fail("out of memory");
  struct dump_writer w = {file_patch_put, &fp, file};
  int64_t end = 0;
  if (status == EXIT_OK) status = dump_read(dump, dump_name, opt, &w, &end);
  if (status == EXIT_OK && stage_block(&fp) != 0) status = trouble_status();
  if (status == EXIT_OK) status = save_staged(fp.f, target, &in, fp.edits, json, 0);
  free(fp.buf);
  tbf_close(fp.f);
  input_close(&in);
  return status;
}

/* ---- A new file, written as the dump streams in ---- */

/* Bytes that follow each other are gathered into blocks of 1 MiB; the gaps
 * between the dump's rows are never written and stay holes. */
struct new_file {
  int fd;
  const char *path;
  unsigned char *buf;
  int64_t buf_off, buf_len;
  int runs;
  int64_t last_end;
};

enum { NEW_FILE_BLOCK = 1 << 20 };

static int flush_block(struct new_file *f) {
  for (int64_t done = 0; done < f->buf_len;) {
    ssize_t n = pwrite(f->fd, f->buf + done, (size_t)(f->buf_len - done), f->buf_off + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += n;
  }
  f->buf_off += f->buf_len;
  f->buf_len = 0;
  return 0;
}

static int new_file_put(void *ctx, int64_t off, const unsigned char *b, int64_t n) {
  struct new_file *f = ctx;
  if (off != f->last_end || f->runs == 0) ++f->runs;
  f->last_end = off + n;
  if (off != f->buf_off + f->buf_len) {
    int err = flush_block(f);
    if (err != 0) return err;
    f->buf_off = off;
  }
  while (n > 0) {
    int64_t k = NEW_FILE_BLOCK - f->buf_len < n ? NEW_FILE_BLOCK - f->buf_len : n;
    memcpy(f->buf + f->buf_len, b, (size_t)k);
    f->buf_len += k, b += k, n -= k;
    if (f->buf_len == NEW_FILE_BLOCK) {
      int err = flush_block(f);
      if (err != 0) return err;
    }
  }
  return 0;
}

/* The file is built under a temporary name beside PATH and renamed over it
 * only when the whole dump was read, so that a malformed line leaves PATH as
 * it was. */
static int patch_new(const char *out, FILE *dump, const char *dump_name, const struct dump_options *opt,
                     int json) {
  char *dir_copy = strdup(out);
  char tmp[PATH_MAX];
  if (dir_copy == NULL) return fail("out of memory");
  int fits = snprintf(tmp, sizeof tmp, "%s/.tbhex-patch-XXXXXX", dirname(dir_copy)) < (int)sizeof tmp;
  free(dir_copy);
  if (!fits) return fail("path too long: %s", out);
  struct stat st;
  if (stat(out, &st) == 0 && S_ISDIR(st.st_mode)) return fail("cannot write %s (%s)", out, strerror(EISDIR));
  int fd = mkstemp(tmp);
  if (fd < 0) return fail("cannot create a file beside %s (%s)", out, strerror(errno));
  /* mkstemp's 0600 becomes what a new file gets here. */
  mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);

  struct new_file f = {.fd = fd, .path = out, .buf = malloc(NEW_FILE_BLOCK)};
  struct dump_writer w = {new_file_put, &f, out};
  int64_t end = 0;
  int status = f.buf == NULL ? fail("out of memory") : dump_read(dump, dump_name, opt, &w, &end);
  int err = 0;
  if (status == EXIT_OK && (err = flush_block(&f)) != 0)
    status = err == EFBIG ? fail("offset too large: 0x%" PRIx64 " (past the largest file %s can hold)",
                                 (uint64_t)f.last_end, out)
                          : fail("cannot write %s (%s)", out, strerror(err));
  /* A closing offset past the last row (a gap at the end) sets the length. */
  if (status == EXIT_OK && ftruncate(fd, end) != 0)
    status = errno == EFBIG || errno == EINVAL ? fail("offset too large: 0x%" PRIx64, (uint64_t)end)
                                               : fail("cannot write %s (%s)", out, strerror(errno));
  if (status == EXIT_OK && fsync(fd) != 0) status = fail("cannot write %s (%s)", out, strerror(errno));
  if (close(fd) != 0 && status == EXIT_OK) status = fail("cannot write %s (%s)", out, strerror(errno));
  if (status == EXIT_OK && rename(tmp, out) != 0) status = fail("cannot write %s (%s)", out, strerror(errno));
  if (status != EXIT_OK) unlink(tmp);
  free(f.buf);
  if (status != EXIT_OK) return status;
  if (json) {
    printf("{\"staged\":[],\"saved\":");
    print_json_string(out);
    printf(",\"size\":%" PRId64 "}\n", end);
  } else {
    printf("saved %d edit%s to %s (%" PRId64 " bytes)\n", f.runs, f.runs == 1 ? "" : "s", out, end);
  }
  return finish_output(EXIT_OK);
}

int cmd_patch(const struct command *cmd, int argc, char **argv) {
  enum { OPT_ORDER = 0x100 };
  static const struct option longopts[] = {
      {"in-place", no_argument, NULL, 'p'},  {"out", required_argument, NULL, 'O'},
      {"decimal", no_argument, NULL, 'd'},   {"address-radix", required_argument, NULL, 'A'},
      {"order", required_argument, NULL, OPT_ORDER}, {NULL, 0, NULL, 0},
  };
  int json = 0, status = EXIT_OK, c;
  struct dump_options opt = {DUMP_RADIX_AUTO, DUMP_ORDER_AUTO};
  struct save_target target = {0};
  while (status == EXIT_OK && (c = next_option(cmd, argc, argv, "dA:", longopts, &json, &status)) != -1) {
    if (c == 'd') {
      opt.radix = 10;
    } else if (c == 'A') {
      if (strcmp(optarg, "x") == 0) opt.radix = 16;
      else if (strcmp(optarg, "o") == 0) opt.radix = 8;
      else if (strcmp(optarg, "d") == 0) opt.radix = 10;
      else return usage_fail(cmd, "invalid -A: %s (x, o or d, as od -A)", optarg);
    } else if (c == OPT_ORDER) {
      if (strcmp(optarg, "file") == 0) opt.order = DUMP_ORDER_FILE;
      else if (strcmp(optarg, "little") == 0) opt.order = DUMP_ORDER_LITTLE;
      else return usage_fail(cmd, "invalid --order: %s (file or little)", optarg);
    } else {
      status = save_target_option(cmd, c, &target, status);
    }
  }
  if (status != EXIT_OK) return status;
  char *args[2];
  if ((status = take_positionals(cmd, argc, argv, 0, 2, args, names)) != EXIT_OK) return status;
  if (!save_target_given(&target)) return usage_fail(cmd, "give --in-place or --out PATH");
  if (args[0] == NULL && target.out == NULL) return usage_fail(cmd, "without FILE, give --out PATH");
  if (args[0] == NULL && target.in_place) return usage_fail(cmd, "give --in-place or --out, not both");
  if (args[0] != NULL && strcmp(args[0], "-") == 0 && (args[1] == NULL || strcmp(args[1], "-") == 0))
    return usage_fail(cmd, "FILE and DUMP cannot both be standard input");
  const char *dump_name = args[1] != NULL && strcmp(args[1], "-") != 0 ? args[1] : "-";
  if (strcmp(dump_name, "-") == 0 && input_stdin_is_terminal()) return usage_fail(cmd, "missing DUMP");

  FILE *dump = strcmp(dump_name, "-") == 0 ? stdin : fopen(dump_name, "r");
  if (dump == NULL) return fail("cannot open dump: %s (%s)", dump_name, strerror(errno));
  const char *shown = strcmp(dump_name, "-") == 0 ? "(standard input)" : dump_name;
  status = args[0] != NULL ? patch_file(args[0], dump, shown, &opt, &target, json, cmd)
                           : patch_new(target.out, dump, shown, &opt, json);
  if (dump != stdin) fclose(dump);
  return status;
}
