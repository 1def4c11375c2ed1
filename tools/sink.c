/* Output in blocks of 1 MiB: a dump of gigabytes is mostly writing. */
#include "sink.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { SINK_BLOCK = 1 << 20, SINK_SLACK = 1 << 16 };
static char block[SINK_BLOCK + SINK_SLACK];

void sink_init(struct sink *s) {
  fflush(stdout);
  /* A larger pipe buffer means fewer switches to the reader; refusal is harmless. */
  (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, SINK_BLOCK);
  s->buf = block;
  s->len = 0;
  s->cap = SINK_BLOCK;
  s->failed = 0;
}

void sink_write(struct sink *s, const char *p, size_t n) {
  while (n > 0) {
    size_t k = n < SINK_SLACK ? n : SINK_SLACK;
    memcpy(sink_room(s, k), p, k);
    s->len += k;
    p += k;
    n -= k;
  }
}

void sink_puts(struct sink *s, const char *text) { sink_write(s, text, strlen(text)); }

void sink_flush(struct sink *s) {
  if (s->len > 0 && fwrite(s->buf, 1, s->len, stdout) != s->len) s->failed = 1;
  s->len = 0;
}

void sink_finish(struct sink *s) { sink_flush(s); }
