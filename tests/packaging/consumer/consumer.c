/* Opens a file, takes its first row through tb_page and reads it with yyjson. */
#include <stdio.h>
#include <string.h>

#include <tbhex.h>
#include <yyjson.h>

/* Prints the first row's offset and ascii text with the file size; a wrong argument count exits
   with 2, other failures with 1. */
int main(int argc, char **argv) {
  if (argc != 2) return 2;
  if (tb_open(argv[1]) != 0) {
    fprintf(stderr, "consumer: %s\n", tb_last_error());
    return 1;
  }
  const char *page = tb_page(0, 1, NULL);
  yyjson_doc *doc = yyjson_read(page, strlen(page), 0);
  yyjson_val *row = yyjson_arr_get_first(yyjson_doc_get_root(doc));
  /* The yyjson getters pass NULL along, so unparsable text and an empty array both end here. */
  if (row == NULL) {
    fprintf(stderr, "consumer: cannot read the page: %s\n", page);
    return 1;
  }
  printf("%s %s %lld\n", yyjson_get_str(yyjson_obj_get(row, "off")), yyjson_get_str(yyjson_obj_get(row, "ascii")),
         (long long)tb_file_size());
  yyjson_doc_free(doc);
  tb_close();
  return 0;
}
