/*
 * Patch files: what turns one file into another, written from an alignment.
 * Format (docs/patch-format.md), integers little-endian:
 *   header, 72 bytes: the magic "TBHEXPA1", the sizes of A and of B (8 bytes
 *   each), the XXH3 128-bit checksums of A and of B (16 bytes each, canonical
 *   big-endian form), the number of operations (8 bytes), 8 bytes of zeros;
 *   then each operation: its kind (1 byte: 0 copy, 1 insert, 2 delete,
 *   3 replace), its length in A and its length in B (each LEB128), and for
 *   an insert or a replace the bytes of B it puts in.
 */
#ifndef TBHEX_PATCH_FILE_H
#define TBHEX_PATCH_FILE_H

#include <stdint.h>

#define PATCH_MAGIC "TBHEXPA2"
enum { PATCH_HEADER_SIZE = 72, PATCH_HASH_SIZE = 16 };

struct patch_header {
  int64_t size, other_size;
  unsigned char hash[PATCH_HASH_SIZE], other_hash[PATCH_HASH_SIZE];
  int64_t ops;
};

/* The checksum of the first `size` bytes of the file at `path` (it must be
 * that long). Returns 0, or -1 after reporting the failure. */
int patch_checksum(const char *path, int64_t size, unsigned char hash[PATCH_HASH_SIZE]);

/* Writes the patch of the engine's last alignment of FILE (`path`, `size`
 * bytes) with OTHER (`other_path`) to `out`. Returns 0, or -1 after
 * reporting the failure (and removing `out`). */
int patch_write(const char *out, const char *path, const char *other_path);

/* Rebuilds B from `patch` and A at `path` into `out`, after checking that A
 * is the file the patch was made from, and checks what it wrote against B's
 * checksum. Returns 0, or -1 after reporting the failure (and removing
 * `out`). */
int patch_apply(const char *patch, const char *path, const char *out);

#endif
