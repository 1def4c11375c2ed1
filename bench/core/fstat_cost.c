/* Cost of the check that the open file is still as long as its mapping: one
 * fstat, against the calls that make it (a one-row page, a 1000-row page).
 * usage: fstat_cost FILE; prints "key value" lines in nanoseconds. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "tbhex.h"

enum { kCalls = 200000 };

static double now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

int main(int argc, char **argv) {
  if (argc != 2 || tb_open(argv[1]) != 0) return 2;
  int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 3;
  struct stat st;
  double t0 = now_ns();
  for (int i = 0; i < kCalls; ++i) fstat(fd, &st);
  double t1 = now_ns();
  for (int i = 0; i < kCalls; ++i) tb_page((i % 4096) * 16, 1, "raw");
  double t2 = now_ns();
  for (int i = 0; i < kCalls / 100; ++i) tb_page((i % 64) * 16000, 1000, NULL);
  double t3 = now_ns();
  printf("fstat_ns %.1f\n", (t1 - t0) / kCalls);
  printf("page1_ns %.1f\n", (t2 - t1) / kCalls);
  printf("page1000_ns %.1f\n", (t3 - t2) / (kCalls / 100));
  close(fd);
  return 0;
}
