/*
 * Turns a byte range of the logical file into raw bytes or hex digits, read in blocks of at most 1
 * MiB. format_copy_to writes to a stdio stream, and format_copy runs it over a memory stream to
 * fill a string.
 */
#include "copy_format.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "byte_source.h"

namespace tbview {

bool is_copy_format(const std::string &name) { return name == "raw" || name == "hex"; }

bool format_copy_to(const std::string &format, const std::string &, int64_t first, int64_t length,
                    FILE *out) {
  std::vector<uint8_t> buf(1 << 20);
  int column = 0;
  for (int64_t done = 0; done < length;) {
    int64_t want = std::min<int64_t>(length - done, static_cast<int64_t>(buf.size()));
    int64_t got = source_read(first + done, buf.data(), want);
    // A read of 0 bytes means the range runs past the end; failing here also keeps the loop from
    // spinning.
    if (got <= 0) {
      errno = EIO;
      return false;
    }
    if (format == "raw") {
      if (fwrite(buf.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) return false;
    } else {
      // As xxd -p: 30 bytes a line.
      for (int64_t i = 0; i < got; ++i) {
        fprintf(out, "%02x", buf[static_cast<size_t>(i)]);
        if (++column == 30) {
          fputc('\n', out);
          column = 0;
        }
      }
    }
    done += got;
  }
  // column carries over between blocks; 65 bytes leave 5 on a third line, ended here.
  if (format == "hex" && column > 0) fputc('\n', out);
  return !ferror(out);
}

bool format_copy(const std::string &format, const std::string &name, int64_t first, int64_t length,
                 std::string *out) {
  char *data = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&data, &size);
  if (f == nullptr) return false;
  bool ok = format_copy_to(format, name, first, length, f);
  // Closing completes data and size, so it comes before they are used.
  ok = fclose(f) == 0 && ok;
  if (ok) out->assign(data, size);
  free(data);
  return ok;
}

}  // namespace tbview
