/* Compiled as strict C: the public header must stay valid C. */
#include <stdio.h>
#include <string.h>

#include "tbhex.h"

int main(int argc, char **argv) {
  const char *page;
  if (argc != 2) return 2;
  if (tb_open(argv[1]) != 0) {
    fprintf(stderr, "%s\n", tb_last_error());
    return 1;
  }
  page = tb_page(0, 1, "raw");
  if (strncmp(page, "[{\"off\":\"0x0000000000000000\",\"bytes_hex\":\"", 42) != 0) {
    fprintf(stderr, "unexpected page: %s\n", page);
    return 1;
  }
  tb_close();
  return tb_file_size() == -1 ? 0 : 1;
}
