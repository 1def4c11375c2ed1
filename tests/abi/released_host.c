/* A host of the released API (1.0 and 1.1 functions only): it is linked
   against a library of an earlier release and run against this one. */
#include <stdio.h>

#include <tbhex.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (tb_open(argv[1]) != 0) {
    fprintf(stderr, "host: %s\n", tb_last_error());
    return 1;
  }
  unsigned char first[4] = {0};
  int64_t got = tb_read(0, first, sizeof first);
  int found = tb_search("ascii", "needle", 0) == 0 ? tb_search_count() : -1;
  printf("library %s size %lld read %lld %02x%02x%02x%02x matches %d\n", tb_version(), (long long)tb_file_size(),
         (long long)got, first[0], first[1], first[2], first[3], found);
  tb_close();
  return 0;
}
