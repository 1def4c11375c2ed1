/* Resident memory of 64 threads that start and wait without calling the
 * engine, in a host linked at build time with libtbhex (idle_threads) and in
 * the same host without it (idle_threads_plain). Prints
 * "threads N rss_before_kib B rss_after_kib A per_thread_kib P". */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#ifdef WITH_TBHEX
#include "tbhex.h"
#endif

enum { kThreads = 64 };

static pthread_barrier_t started, finish;

static long rss_kib(void) {
  FILE *f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f != NULL && fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, "VmRSS:", 6) == 0) kib = strtol(line + 6, NULL, 10);
  if (f != NULL) fclose(f);
  return kib;
}

static void *idle(void *arg) {
  (void)arg;
  pthread_barrier_wait(&started);
  pthread_barrier_wait(&finish);
  return NULL;
}

int main(void) {
#ifdef WITH_TBHEX
  /* One call that needs no result buffer keeps the library linked and loaded. */
  if (tq_now_millis() < 0) return 1;
#else
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
  pthread_t threads[kThreads];
  pthread_barrier_init(&started, NULL, kThreads + 1);
  pthread_barrier_init(&finish, NULL, kThreads + 1);
  long before = rss_kib();
  for (int i = 0; i < kThreads; ++i)
    if (pthread_create(&threads[i], NULL, idle, NULL) != 0) {
      fprintf(stderr, "pthread_create failed for thread %d\n", i);
      return 1;
    }
  pthread_barrier_wait(&started);
  long after = rss_kib();
  pthread_barrier_wait(&finish);
  for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
  printf("threads %d rss_before_kib %ld rss_after_kib %ld per_thread_kib %.1f\n", kThreads, before, after,
         (double)(after - before) / kThreads);
  return 0;
}
