/* The entropy profile and histogram of the whole file (see byte_profile.h). */
#include "byte_profile.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "tbhex.h"

/* Shannon entropy in bits per byte, from 0 (one value throughout) to 8 (all 256 values equally
   frequent). `total` must be the sum of `counts`; two values seen equally often give 1.0. */
static double entropy_of(const uint64_t *counts, uint64_t total) {
  if (total == 0) return 0.0;
  double h = 0.0;
  for (int v = 0; v < 256; ++v) {
    /* log2(0) is minus infinity, and multiplying it by zero would turn the sum into NaN. */
    if (counts[v] == 0) continue;
    double q = (double)counts[v] / (double)total;
    h -= q * log2(q);
  }
  return h;
}

/* Histograms are merged because entropies cannot be averaged: two blocks, one all 'a' and one
   equally long all 'b', have entropy 0 each but 1 together. */
double byte_profile_entropy(const struct byte_profile *p, int from, int to) {
  uint64_t counts[256] = {0}, total = 0;
  for (int k = from; k < to; ++k)
    for (int v = 0; v < 256; ++v) counts[v] += p->block_counts[k][v];
  total = (uint64_t)(p->block_start[to] - p->block_start[from]);
  return entropy_of(counts, total);
}

int byte_profile_read(struct byte_profile *p) {
  enum { BLOCK = 1 << 20 };
  /* Clears block_counts too, so byte_profile_free can be called even after an early failure. */
  memset(p, 0, sizeof *p);
  p->size = tb_file_size();
  if (p->size < 0) return engine_fail();
  p->blocks = p->size < PROFILE_MAX_BLOCKS ? (int)p->size : PROFILE_MAX_BLOCKS;
  p->block_counts = calloc((size_t)(p->blocks > 0 ? p->blocks : 1), sizeof *p->block_counts);
  unsigned char *buf = malloc(BLOCK);
  if (p->block_counts == NULL || buf == NULL) {
    free(buf);
    byte_profile_free(p);
    return fail("out of memory");
  }
  /* Widened to 128 bits because size * k can exceed 64 bits for huge files. For 1000 bytes the
     starts run 0, 3, 7 and so on, ending at exactly 1000. */
  for (int k = 0; k <= p->blocks; ++k)
    p->block_start[k] = p->blocks == 0 ? 0 : (int64_t)((__int128)p->size * k / p->blocks);
  int k = 0;
  int status = EXIT_OK;
  for (int64_t off = 0; off < p->size;) {
    int64_t got = read_logical(off, buf, p->size - off < BLOCK ? p->size - off : BLOCK);
    if (got <= 0) {
      status = got < 0 ? trouble_status() : fail("the file ended early, at %lld bytes", (long long)off);
      break;
    }
    /* One read may cover several blocks, or part of one, so k carries over between reads. No block
       is empty, and the last boundary equals the size, so k stays below `blocks`. */
    for (int64_t i = 0; i < got;) {
      while (off + i >= p->block_start[k + 1]) ++k;
      int64_t end = p->block_start[k + 1] - off < got ? p->block_start[k + 1] - off : got;
      uint64_t *c = p->block_counts[k];
      for (; i < end; ++i) ++c[buf[i]];
    }
    off += got;
  }
  free(buf);
  if (status != EXIT_OK) {
    byte_profile_free(p);
    return status;
  }
  for (k = 0; k < p->blocks; ++k) {
    for (int v = 0; v < 256; ++v) p->counts[v] += p->block_counts[k][v];
    p->entropy[k] = entropy_of(p->block_counts[k], (uint64_t)(p->block_start[k + 1] - p->block_start[k]));
  }
  p->entropy_all = entropy_of(p->counts, (uint64_t)p->size);
  return EXIT_OK;
}

void byte_profile_free(struct byte_profile *p) {
  free(p->block_counts);
  p->block_counts = NULL;
}
