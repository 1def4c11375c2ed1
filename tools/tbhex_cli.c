/* Minimal host: prints the summary and the first page of a file. */
#include <stdio.h>

#include "tbhex.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: tbhex FILE\n");
    return 2;
  }
  if (tb_open(argv[1]) != 0) {
    fprintf(stderr, "tbhex: %s\n", tb_last_error());
    return 1;
  }
  printf("%s\n%s\n", tb_info_json(), tb_page(0, 16, NULL));
  tb_close();
  return 0;
}
