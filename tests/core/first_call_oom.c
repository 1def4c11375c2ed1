/* A host linked at build time whose first text-returning call runs out of
 * address space: prints what the calls return under the limit and after it.
 * usage: first_call_oom FILE */
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include "tbhex.h"

static long long mapped_bytes(void) {
  long long pages = 0;
  FILE *statm = fopen("/proc/self/statm", "r");
  if (statm == NULL || fscanf(statm, "%lld", &pages) != 1) pages = -1;
  if (statm != NULL) fclose(statm);
  return pages * sysconf(_SC_PAGESIZE);
}

int main(int argc, char **argv) {
  if (argc != 2 || tb_open(argv[1]) != 0) return 2;
  /* Large blocks come from mmap and nothing sits free at the top of the heap,
   * so an allocation of the result buffers needs new address space. */
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  malloc_trim(0);
  struct rlimit old, tight;
  if (getrlimit(RLIMIT_AS, &old) != 0) return 3;
  tight = old;
  tight.rlim_cur = (rlim_t)(mapped_bytes() + (1 << 20));
  if (setrlimit(RLIMIT_AS, &tight) != 0) return 4;
  const char *page = tb_page(0, 4, NULL);
  const char *staged = tb_staged_json();
  printf("under the limit: '%s' '%s' '%s'\n", page, tb_last_error(), staged);
  if (setrlimit(RLIMIT_AS, &old) != 0) return 5;
  printf("afterwards: %s\n", tb_page(0, 4, NULL));
  return 0;
}
