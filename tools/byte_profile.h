/* The whole file's entropy along its length and its full byte histogram,
 * for entropy's charts and images. */
#ifndef TBHEX_BYTE_PROFILE_H
#define TBHEX_BYTE_PROFILE_H

#include <stdint.h>

enum { PROFILE_MAX_BLOCKS = 256 };

struct byte_profile {
  int64_t size;
  int blocks;                                 /* points of the profile: min(size, 256) */
  int64_t block_start[PROFILE_MAX_BLOCKS + 1]; /* block k is [block_start[k], block_start[k+1]) */
  uint64_t (*block_counts)[256];              /* each block's histogram */
  double entropy[PROFILE_MAX_BLOCKS];         /* bits per byte of each block */
  uint64_t counts[256];                       /* the whole file's histogram */
  double entropy_all;
};

/* Reads the open file (the logical file) once. Returns EXIT_OK or the
 * failure status (reported). */
int byte_profile_read(struct byte_profile *p);
void byte_profile_free(struct byte_profile *p);
/* The entropy of blocks [from, to) taken together, from their histograms. */
double byte_profile_entropy(const struct byte_profile *p, int from, int to);

/* Writes the profile and the histogram as an image: PATH ending in .svg or
 * .png. Returns EXIT_OK or the failure status (reported). */
int plot_write(const char *path, const struct byte_profile *p);

#endif
