// The data inspector pane: the engine's interpretations of the bytes at the
// cursor, each as "name value", flowed into the pane's lines.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <yyjson.h>

#include "tbhex.h"
#include "utf8.h"
#include "view.h"

namespace tbview {

namespace {

// A member's value as the engine wrote it: numbers as their JSON text (read raw),
// strings without quotes, null as "-".
std::string value_text(yyjson_val *val) {
  if (yyjson_is_null(val)) return "-";
  if (yyjson_is_raw(val)) return yyjson_get_raw(val);
  if (yyjson_is_str(val)) return std::string(yyjson_get_str(val), yyjson_get_len(val));
  size_t len = 0;
  char *text = yyjson_val_write(val, 0, &len);
  std::string s = text != nullptr ? std::string(text, len) : "?";
  free(text);
  return s;
}

// Characters outside printable ASCII are shown as U+XXXX, so that every cell
// of the pane holds one known character.
std::string printable(const std::string &utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp;
    int len = utf8_decode(reinterpret_cast<const unsigned char *>(utf8.data()) + i, utf8.size() - i, &cp);
    if (len == 0) cp = 0xfffd, len = 1;
    char buf[16];
    snprintf(buf, sizeof buf, "U+%04X", cp);
    out += buf;
    i += static_cast<size_t>(len);
  }
  return out;
}

// Each interpretation with the longest text its value can take, in the
// engine's order: the pane is as high as these need at a given width, so the
// values at any offset fit it.
struct Item {
  const char *name;
  int longest;
};
const Item ITEMS[] = {
    {"int8", 4},       {"uint8", 3},       {"int16_le", 6},    {"int16_be", 6},    {"uint16_le", 5},
    {"uint16_be", 5},  {"int32_le", 11},   {"int32_be", 11},   {"uint32_le", 10},  {"uint32_be", 10},
    {"int64_le", 20},  {"int64_be", 20},   {"uint64_le", 20},  {"uint64_be", 20},  {"float32_le", 15},
    {"float32_be", 15}, {"float64_le", 24}, {"float64_be", 24}, {"binary", 8},     {"utf8", 8},
    {"utf16le", 8},    {"unix32_le", 20},  {"unix64_le", 20},  {"guid", 36},
};

// Lines that "name value" items of these lengths fill, two blanks apart.
template <typename Length>
int flowed_lines(int width, size_t count, Length length) {
  int lines = 0, used = 0;
  for (size_t i = 0; i < count; ++i) {
    int n = length(i);
    if (used > 0 && used + 2 + n > width) {
      ++lines;
      used = 0;
    }
    used += (used > 0 ? 2 : 0) + n;
  }
  return lines + (used > 0 ? 1 : 0);
}

}  // namespace

int inspector_height(int width) {
  return flowed_lines(width, std::size(ITEMS), [](size_t i) {
    return static_cast<int>(strlen(ITEMS[i].name)) + 1 + ITEMS[i].longest;
  });
}

std::vector<std::string> inspector_lines(int64_t offset, int width) {
  std::vector<std::string> lines;
  const char *json = tb_inspect_json(offset);
  yyjson_doc *doc = json[0] != '\0' ? yyjson_read(json, strlen(json), YYJSON_READ_NUMBER_AS_RAW) : nullptr;
  if (doc == nullptr) {
    lines.push_back(std::string("inspector: ") + tb_last_error());
    return lines;
  }
  std::string line;
  yyjson_val *root = yyjson_doc_get_root(doc);
  size_t idx, max;
  yyjson_val *key, *val;
  yyjson_obj_foreach(root, idx, max, key, val) {
    const char *name = yyjson_get_str(key);
    if (strcmp(name, "offset") == 0 || strcmp(name, "available") == 0) continue;
    std::string value = value_text(val);
    if (strcmp(name, "utf8") == 0 || strcmp(name, "utf16le") == 0) value = printable(value);
    std::string item = std::string(name) + " " + value;
    if (!line.empty() && static_cast<int>(line.size() + 2 + item.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : "  ") + item;
  }
  if (!line.empty()) lines.push_back(line);
  yyjson_doc_free(doc);
  return lines;
}

}  // namespace tbview
