/* inspect: what the bytes at an offset mean, from the engine's data inspector, as a table. */
#include <inttypes.h>
#include <string.h>

#include "cli.h"
#include "input.h"
#include "tbhex.h"

static const char *const names[] = {"FILE", "OFFSET"};

/* A character value with its code point, so that an invisible one still shows. */
static void print_character(const char *s) {
  uint32_t cp;
  size_t n = strlen(s);
  if (utf8_decode((const unsigned char *)s, n, &cp) == 0) {
    fputs(s, stdout);
    return;
  }
  if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0))
    printf("%s  (U+%04" PRIX32 ")", s, cp);
  else
    printf("(U+%04" PRIX32 ")", cp);
}

static void print_table(yyjson_val *root) {
  char c[COLOUR_SIZE];
  size_t i, count;
  yyjson_val *key, *val;
  yyjson_obj_foreach(root, i, count, key, val) {
    const char *name = yyjson_get_str(key);
    printf("%s%-11s%s ", colour(c, TONE_TITLE), name, colour_end());
    if (yyjson_is_null(val))
      fputs("-", stdout);
    else if (yyjson_is_raw(val))
      fputs(yyjson_get_raw(val), stdout);
    else if (strcmp(name, "utf8") == 0 || strcmp(name, "utf16le") == 0)
      print_character(yyjson_get_str(val));
    else if (yyjson_is_str(val))
      fputs(yyjson_get_str(val), stdout);
    putchar('\n');
  }
}

int cmd_inspect(const struct command *cmd, int argc, char **argv) {
  int json = 0, status = EXIT_OK;
  if (next_option(cmd, argc, argv, "", NULL, &json, &status) != -1) return status;
  char *args[2];
  if ((status = take_positionals(cmd, argc, argv, 2, 2, args, names)) != EXIT_OK) return status;
  int64_t offset;
  if (parse_size(args[1], 1, &offset) != 0) return usage_fail(cmd, "invalid offset: %s", args[1]);
  /* Only the 16 bytes from the offset are needed of a stream, when it counts from the start. */
  struct input in;
  int64_t limit = offset >= 0 && offset <= INT64_MAX - 16 ? offset + 16 : INPUT_ALL;
  if ((status = input_open(args[0], limit, &in)) != EXIT_OK) return status;
  if ((status = open_file(in.path, 0)) == EXIT_OK) {
    int64_t size = tb_file_size();
    if (offset < 0 && -offset <= size) offset += size;
    if (offset < 0 || offset > size) {
      status = fail("offset %s is outside the file (%" PRId64 " bytes)", args[1], size);
    } else {
      const char *text = tb_inspect_json(offset);
      if (json) {
        status = engine_text(text, 1, &(yyjson_doc *){NULL});
      } else if (text[0] == '\0') {
        status = engine_fail();
      } else {
        /* Numbers stay as the engine wrote them (the shortest float text, for one). */
        yyjson_doc *doc = yyjson_read(text, strlen(text), YYJSON_READ_NUMBER_AS_RAW);
        if (doc == NULL) {
          status = fail("the engine's output is not valid JSON");
        } else {
          print_table(yyjson_doc_get_root(doc));
          yyjson_doc_free(doc);
          status = finish_output(EXIT_OK);
        }
      }
    }
  }
  tb_close();
  input_close(&in);
  return status;
}
