/* Spooling of unmappable input into a sealed memory file (see input.h). */
#include "input.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli.h"

enum { COPY_CHUNK = 1 << 20 };

/* How much of a file that reports size 0 is read when no limit is given:
 * /proc and /sys files hold kilobytes, but some (/proc/self/pagemap) never end. */
#define ZERO_SIZE_LIMIT (INT64_C(64) << 20)

int input_stdin_is_terminal(void) { return isatty(STDIN_FILENO); }

/* The descriptor number of a path that names one of our own descriptors
 * (/dev/stdin, /dev/fd/N, /proc/self/fd/N), else -1. A socket can only be
 * reached this way: opening its /proc entry fails with ENXIO. */
static int own_descriptor(const char *path) {
  if (strcmp(path, "/dev/stdin") == 0) return STDIN_FILENO;
  const char *rest = NULL;
  if (strncmp(path, "/dev/fd/", 8) == 0) rest = path + 8;
  if (strncmp(path, "/proc/self/fd/", 14) == 0) rest = path + 14;
  if (rest == NULL || *rest == '\0') return -1;
  char *end;
  long fd = strtol(rest, &end, 10);
  return *end == '\0' && fd >= 0 && fd < 1 << 20 ? (int)fd : -1;
}

/* Copies at most `limit` bytes (all with INPUT_ALL) from `src` into a new
 * memory file and seals it. */
static int spool(int src, const char *name, int64_t limit, struct input *in) {
  int mem = memfd_create("tbhex-input", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return fail("cannot create a memory file for %s (%s)", name, strerror(errno));
  char *buf = malloc(COPY_CHUNK);
  if (buf == NULL) {
    close(mem);
    return fail("out of memory");
  }
  int64_t total = 0;
  const char *failed = NULL;
  int err = 0;
  while (limit == INPUT_ALL || total < limit) {
    size_t want = COPY_CHUNK;
    if (limit != INPUT_ALL && limit - total < (int64_t)want) want = (size_t)(limit - total);
    /* Reads stay multiples of eight bytes (/proc/self/pagemap refuses any
     * other), and what passes the limit is dropped. */
    ssize_t got = read(src, buf, (want + 7) & ~(size_t)7);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = "cannot read", err = errno;
      break;
    }
    if (got == 0) break;
    if ((size_t)got > want) got = (ssize_t)want;
    for (ssize_t done = 0; done < got;) {
      ssize_t w = write(mem, buf + done, (size_t)(got - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failed = "cannot keep in memory", err = errno;
        break;
      }
      done += w;
    }
    if (failed != NULL) break;
    total += got;
  }
  free(buf);
  if (failed == NULL &&
      fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    failed = "cannot seal the copy of", err = errno;
  if (failed != NULL) {
    close(mem);
    return fail("%s %s (%s)", failed, name, strerror(err));
  }
  in->spooled = 1;
  in->fd = mem;
  in->size = total;
  snprintf(in->proc_path, sizeof in->proc_path, "/proc/self/fd/%d", mem);
  in->path = in->proc_path;
  return EXIT_OK;
}

/* Whether the character device on `fd` (or at `path` when `fd` is -1) is at
 * its end already, as /dev/null is: readable at once, and a read gives no
 * byte. Nothing is waited for, neither in open nor in read, so a terminal
 * or a device that has no bytes yet counts as one that may never end. */
static int device_at_end(int fd, const char *path) {
  int own = fd < 0;
  if (own && (fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) return 0;
  struct pollfd p = {.fd = fd, .events = POLLIN};
  unsigned char byte;
  int at_end = poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0 && read(fd, &byte, 1) == 0;
  if (own) close(fd);
  return at_end;
}

/* Whether a regular file that reports size 0 reads as empty too: then it is
 * an empty file indeed, which the engine opens (and edits) as it is. Read
 * through a descriptor of its own, so that the copy, if one is made, starts
 * at the file's start. */
static int reads_empty(const char *path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  /* Eight bytes: /proc/self/pagemap refuses reads of less. */
  unsigned char probe[8];
  ssize_t got;
  while ((got = read(fd, probe, sizeof probe)) < 0 && errno == EINTR) {
  }
  close(fd);
  return got == 0;
}

int input_open(const char *arg, int64_t limit, struct input *in) {
  int from_stdin = arg == NULL || strcmp(arg, "-") == 0;
  *in = (struct input){.path = arg, .name = from_stdin ? "-" : arg, .fd = -1};
  struct stat st;
  int src = -1, own = 0;
  if (from_stdin) {
    src = STDIN_FILENO;
    if (fstat(src, &st) != 0) return fail("cannot read standard input (%s)", strerror(errno));
    if (S_ISREG(st.st_mode) && (st.st_size > 0 || reads_empty("/proc/self/fd/0"))) {
      /* A redirected file is mapped like any named file. */
      snprintf(in->proc_path, sizeof in->proc_path, "/proc/self/fd/%d", src);
      in->path = in->proc_path;
      return EXIT_OK;
    }
  } else {
    /* What the engine can map (or report on) goes to it unchanged. */
    if (stat(arg, &st) != 0) return EXIT_OK;
    int zero_size = S_ISREG(st.st_mode) && st.st_size == 0 && !reads_empty(arg);
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode) && !S_ISCHR(st.st_mode) && !zero_size) return EXIT_OK;
  }
  /* A file that reports size 0 (those of /proc and /sys) may still have
   * bytes: it is read as a stream, as a pipe is, up to a limit. */
  int64_t zero_size_limit = 0;
  if (S_ISREG(st.st_mode) && limit == INPUT_ALL) limit = zero_size_limit = ZERO_SIZE_LIMIT;
  if (S_ISCHR(st.st_mode) && limit == INPUT_ALL && !(from_stdin && isatty(STDIN_FILENO))) {
    if (device_at_end(from_stdin ? STDIN_FILENO : -1, arg)) {
      /* Nothing to read, nothing to wait for. */
      limit = 0;
    } else {
      return fail("%s is a character device, which may never end: give -l LENGTH, or a part of it "
                  "(head -c LENGTH %s | tbhex ...)", in->name, in->name);
    }
  }

  if (!from_stdin) {
    src = own_descriptor(arg);
    if (src >= 0) {
      own = 1;
    } else {
      src = open(arg, O_RDONLY | O_CLOEXEC);
      if (src < 0) return fail("cannot open file: %s (%s)", arg, strerror(errno));
    }
  }
  int status = spool(src, in->name, limit, in);
  if (status == EXIT_OK && zero_size_limit != 0 && in->size == zero_size_limit) {
    /* Eight bytes: /proc/self/pagemap refuses reads of less. */
    unsigned char probe[8];
    ssize_t more;
    while ((more = read(src, probe, sizeof probe)) < 0 && errno == EINTR) {
    }
    if (more > 0)
      fprintf(stderr, "tbhex: %s reports size 0 and does not end within %" PRId64 " MiB: only those are read "
              "(-l LENGTH reads more)\n", in->name, zero_size_limit >> 20);
  }
  if (!from_stdin && !own) close(src);
  return status;
}

void input_close(struct input *in) {
  if (in->fd >= 0) close(in->fd);
  in->fd = -1;
}
