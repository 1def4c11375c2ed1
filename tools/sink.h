/* Buffered output to standard output in large writes, for the dumps. */
#ifndef TBHEX_SINK_H
#define TBHEX_SINK_H

#include <stddef.h>

struct sink {
  char *buf;
  size_t len, cap;
  int failed; /* a write failed: the rest of a dump need not be made */
};

/* Uses one static buffer: one sink at a time, ended by sink_finish. */
void sink_init(struct sink *s);
/* Hands the block so far to standard output. */
void sink_flush(struct sink *s);
/* Room for `n` (at most 64 KiB) more bytes, to be claimed with sink_advance. */
static inline char *sink_room(struct sink *s, size_t n) {
  if (s->len + n > s->cap) sink_flush(s);
  return s->buf + s->len;
}
static inline void sink_advance(struct sink *s, size_t n) { s->len += n; }
void sink_write(struct sink *s, const char *p, size_t n);
void sink_puts(struct sink *s, const char *text);
/* Hands everything to standard output (whose errors finish_output reports)
 * and ends the sink. */
void sink_finish(struct sink *s);

#endif
