/*
 * Stores the difference between two files as a header and a list of operations, and rebuilds the
 * second file from the first and that list. Writing takes the totals and operations from the
 * engine's alignment, checksums both inputs, then streams one record per operation through a
 * callback. Applying first proves by size and checksum that it has the right input, then replays
 * the records while hashing its output, and accepts the result only if that hash matches the
 * header. File data moves in chunks of at most 1 MiB, so memory use does not grow with the files.
 * A failure after the output was opened removes it.
 */
#include "patch_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include "alignment.h"
#include "cli.h"

/* A record: the kind, then each length as LEB128 (7 bits a byte, low first,
 * the top bit set on every byte but the last): at most 1 + 2 * 10 bytes. */
enum { CHUNK = 1 << 20, RECORD_MAX = 21 };

/* Shifting instead of copying the integer makes the bytes little-endian on any host. */
static void put_u64(unsigned char *p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

static int put_varint(unsigned char *p, uint64_t v) {
  int n = 0;
  /* Example: 300 is stored as 0xAC 0x02, the low seven bits with the top bit set, then 300 >> 7 =
     2. Zero still takes one byte. */
  for (; v >= 0x80; v >>= 7) p[n++] = (unsigned char)(v | 0x80);
  p[n++] = (unsigned char)v;
  return n;
}

/* One LEB128 number from `in`; -1 at the end of the file or past 63 bits. */
static int get_varint(FILE *in, int64_t *v) {
  uint64_t x = 0;
  /* Nine bytes of seven bits fill the 63 bits an int64_t can hold; a ninth byte that still has its
     top bit set is refused. */
  for (int shift = 0; shift < 63; shift += 7) {
    int c = getc(in);
    if (c == EOF) return -1;
    x |= (uint64_t)(c & 0x7f) << shift;
    if (!(c & 0x80)) {
      if (x > INT64_MAX) return -1;
      *v = (int64_t)x;
      return 0;
    }
  }
  return -1;
}

static uint64_t get_u64(const unsigned char *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= (uint64_t)p[i] << (8 * i);
  return v;
}

static void digest(XXH3_state_t *st, unsigned char hash[PATCH_HASH_SIZE]) {
  /* The canonical form has a fixed byte order, so checksums stored on one machine compare equal on
     another. */
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits_digest(st));
  memcpy(hash, c.digest, PATCH_HASH_SIZE);
}

/* Reads exactly `n` bytes at `at`; 0, or -1 with errno (0 when the file is shorter). */
static int read_at(int fd, void *dst, size_t n, int64_t at) {
  char *p = dst;
  while (n > 0) {
    /* pread may return fewer bytes than asked, hence the loop; it takes its own offset and leaves
       the descriptor's position alone. */
    ssize_t r = pread(fd, p, n, (off_t)at);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return -1;
    }
    p += r;
    n -= (size_t)r;
    at += r;
  }
  return 0;
}

/* Call this right after read_at fails, before anything else can change errno: zero there means
   that the file ended early. */
static int read_fail(const char *path) {
  return errno == 0 ? fail("%s changed while it was read: it is shorter", path)
                    : fail("cannot read %s: %s", path, strerror(errno));
}

int patch_checksum(const char *path, int64_t size, unsigned char hash[PATCH_HASH_SIZE]) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  /* The comma drops fail's own result, so callers here see -1 for a failure. */
  if (fd < 0) return fail("cannot open %s: %s", path, strerror(errno)), -1;
  unsigned char *buf = malloc(CHUNK);
  XXH3_state_t *st = XXH3_createState();
  int rc = -1;
  if (buf == NULL || st == NULL) {
    fail("out of memory");
    goto done;
  }
  XXH3_128bits_reset(st);
  /* Bytes past `size` are ignored, and a size of 0 gives the checksum of empty input. */
  for (int64_t at = 0; at < size;) {
    size_t n = size - at < CHUNK ? (size_t)(size - at) : CHUNK;
    if (read_at(fd, buf, n, at) != 0) {
      read_fail(path);
      goto done;
    }
    XXH3_128bits_update(st, buf, n);
    at += (int64_t)n;
  }
  digest(st, hash);
  rc = 0;
done:
  XXH3_freeState(st);
  free(buf);
  close(fd);
  return rc;
}

/* 1 when `a` and `b` name one existing file. */
static int same_file(const char *a, const char *b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

/* Context that patch_write passes through align_each to write_op. patch_write opens and releases
   the stream, descriptor and buffer; write_op just uses them. */
struct writer {
  FILE *out;
  const char *out_path;
  int other_fd;
  const char *other_path;
  unsigned char *buf;
};

static int put(struct writer *w, const void *p, size_t n) {
  if (fwrite(p, 1, n, w->out) == n) return 0;
  return fail("cannot write %s: %s", w->out_path, strerror(errno)), -1;
}

static int write_op(const struct align_op *op, void *ctx) {
  struct writer *w = ctx;
  unsigned char rec[RECORD_MAX];
  rec[0] = (unsigned char)op->kind;
  int n = 1 + put_varint(rec + 1, (uint64_t)op->len);
  n += put_varint(rec + n, (uint64_t)op->other_len);
  if (put(w, rec, (size_t)n) != 0) return -1;
  /* A copy can be read back from A and a delete adds nothing, so their record is complete here.
     The other two kinds carry their bytes of B after it. */
  if (op->kind != ALIGN_INSERT && op->kind != ALIGN_REPLACE) return 0;
  for (int64_t done = 0; done < op->other_len;) {
    size_t n = op->other_len - done < CHUNK ? (size_t)(op->other_len - done) : CHUNK;
    if (read_at(w->other_fd, w->buf, n, op->other_offset + done) != 0) return read_fail(w->other_path), -1;
    if (put(w, w->buf, n) != 0) return -1;
    done += (int64_t)n;
  }
  return 0;
}

int patch_write(const char *out, const char *path, const char *other_path) {
  /* This must come before fopen, whose "wb" mode would empty an input that is also the output. */
  if (same_file(out, path) || same_file(out, other_path))
    return fail("the patch %s would overwrite one of the files it is made from", out), -1;
  struct align_totals t;
  if (align_totals(&t) != 0) return -1;
  unsigned char header[PATCH_HEADER_SIZE];
  memcpy(header, PATCH_MAGIC, 8);
  put_u64(header + 8, (uint64_t)t.size);
  put_u64(header + 16, (uint64_t)t.other_size);
  /* The checksums cover the sizes the alignment saw, so a file that has become shorter since then
     fails here, before the output is created. */
  if (patch_checksum(path, t.size, header + 24) != 0 || patch_checksum(other_path, t.other_size, header + 40) != 0)
    return -1;
  put_u64(header + 56, (uint64_t)t.count);
  put_u64(header + 64, 0); /* reserved */
  struct writer w = {NULL, out, -1, other_path, NULL};
  int rc = -1;
  w.other_fd = open(other_path, O_RDONLY | O_CLOEXEC);
  if (w.other_fd < 0) {
    fail("cannot open %s: %s", other_path, strerror(errno));
    return -1;
  }
  w.buf = malloc(CHUNK);
  w.out = fopen(out, "wb");
  if (w.buf == NULL) {
    fail("out of memory");
  } else if (w.out == NULL) {
    fail("cannot create %s: %s", out, strerror(errno));
  } else if (put(&w, header, sizeof header) == 0 && align_each(write_op, &w) == 0) {
    rc = 0;
  }
  /* Buffered data may reach the disk only at fclose, so its failure counts as a write error. An
     earlier failure has already been reported and is not reported again. */
  if (w.out != NULL && fclose(w.out) != 0 && rc == 0) {
    fail("cannot write %s: %s", out, strerror(errno));
    rc = -1;
  }
  if (rc != 0 && w.out != NULL) unlink(out);
  free(w.buf);
  close(w.other_fd);
  return rc;
}

/* Compares the raw 16 bytes, not hex text. */
static int hash_hex_differs(const unsigned char *a, const unsigned char *b) { return memcmp(a, b, PATCH_HASH_SIZE) != 0; }

int patch_apply(const char *patch, const char *path, const char *out) {
  FILE *in = fopen(patch, "rb");
  if (in == NULL) return fail("cannot open %s: %s", patch, strerror(errno)), -1;
  unsigned char header[PATCH_HEADER_SIZE];
  struct patch_header h;
  /* Set before the first goto, so the cleanup can tell what was acquired. */
  int a_fd = -1, rc = -1;
  FILE *dst = NULL;
  unsigned char *buf = NULL;
  XXH3_state_t *st = NULL;
  if (fread(header, 1, sizeof header, in) != sizeof header || memcmp(header, PATCH_MAGIC, 8) != 0) {
    fail("%s is not a tbhex patch file", patch);
    goto done;
  }
  h.size = (int64_t)get_u64(header + 8);
  h.other_size = (int64_t)get_u64(header + 16);
  memcpy(h.hash, header + 24, PATCH_HASH_SIZE);
  memcpy(h.other_hash, header + 40, PATCH_HASH_SIZE);
  h.ops = (int64_t)get_u64(header + 56);
  struct stat sa;
  if (stat(path, &sa) != 0) {
    fail("cannot open %s: %s", path, strerror(errno));
    goto done;
  }
  /* The size test is cheap and comes before hashing the whole file. */
  if ((int64_t)sa.st_size != h.size) {
    fail("%s is not the file the patch was made from: %lld bytes, the patch wants %lld", path,
         (long long)sa.st_size, (long long)h.size);
    goto done;
  }
  unsigned char mine[PATCH_HASH_SIZE];
  if (patch_checksum(path, h.size, mine) != 0) goto done;
  if (hash_hex_differs(mine, h.hash)) {
    fail("%s is not the file the patch was made from: its checksum differs", path);
    goto done;
  }
  if (same_file(out, path) || same_file(out, patch)) {
    fail("the output %s would overwrite the file or the patch it is made from", out);
    goto done;
  }
  a_fd = open(path, O_RDONLY | O_CLOEXEC);
  buf = malloc(CHUNK);
  st = XXH3_createState();
  if (a_fd < 0) {
    fail("cannot open %s: %s", path, strerror(errno));
    goto done;
  }
  if (buf == NULL || st == NULL) {
    fail("out of memory");
    goto done;
  }
  dst = fopen(out, "wb");
  if (dst == NULL) {
    fail("cannot create %s: %s", out, strerror(errno));
    goto done;
  }
  XXH3_128bits_reset(st);
  int64_t at = 0, written = 0;
  for (int64_t i = 0; i < h.ops; ++i) {
    const int kind = getc(in);
    int64_t len = 0, other_len = 0;
    if (kind == EOF || kind > ALIGN_REPLACE || get_varint(in, &len) != 0 || get_varint(in, &other_len) != 0) {
      fail("%s is damaged: operation %lld cannot be read", patch, (long long)i);
      goto done;
    }
    /* Subtracting from what is left avoids overflow in at + len. With h.size 100 and at 90, a len
       of 20 exceeds the remaining 10 and is refused. Passing this test keeps `at` and `written`
       within the header's sizes. */
    if (len < 0 || other_len < 0 || len > h.size - at || other_len > h.other_size - written ||
        (kind == ALIGN_COPY && len != other_len)) {
      fail("%s is damaged: operation %lld lies outside the files", patch, (long long)i);
      goto done;
    }
    const int from_a = kind == ALIGN_COPY;
    const int from_patch = kind == ALIGN_INSERT || kind == ALIGN_REPLACE;
    for (int64_t done = 0; (from_a || from_patch) && done < other_len;) {
      size_t n = other_len - done < CHUNK ? (size_t)(other_len - done) : CHUNK;
      /* A copy takes its bytes from A at the current position; an insert or a replace takes them
         from the patch stream, which then stands at the next record. */
      if (from_a ? read_at(a_fd, buf, n, at + done) != 0 : fread(buf, 1, n, in) != n) {
        if (from_a)
          read_fail(path);
        else
          fail("%s is damaged: it ends inside operation %lld", patch, (long long)i);
        goto done;
      }
      XXH3_128bits_update(st, buf, n);
      if (fwrite(buf, 1, n, dst) != n) {
        fail("cannot write %s: %s", out, strerror(errno));
        goto done;
      }
      done += (int64_t)n;
    }
    /* Example: to turn "abcdef" into "abXYef", copy 2, replace 2 with "XY" and copy 2 move both
       counters through 2 and 4 to 6. */
    at += len;
    written += other_len;
  }
  unsigned char rebuilt[PATCH_HASH_SIZE];
  digest(st, rebuilt);
  /* Both files must be used up exactly, and the hash of the written bytes must match the one
     stored for B. */
  if (at != h.size || written != h.other_size || hash_hex_differs(rebuilt, h.other_hash)) {
    fail("%s is damaged: what it rebuilds is not the file it was made for", patch);
    goto done;
  }
  rc = 0;
done:
  if (dst != NULL && fclose(dst) != 0 && rc == 0) {
    fail("cannot write %s: %s", out, strerror(errno));
    rc = -1;
  }
  /* `dst` is NULL until the output has been opened, so an earlier failure leaves an existing file
     at `out` untouched. */
  if (rc != 0 && dst != NULL) unlink(out);
  XXH3_freeState(st);
  free(buf);
  if (a_fd >= 0) close(a_fd);
  fclose(in);
  return rc;
}
