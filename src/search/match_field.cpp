/*
 * Gives one field of a stored match as text in the handle's result buffer: its offset, or the
 * bytes around it as hex or printable characters. The bytes are read at the time of the call, not
 * saved by the search, so the context shows the file as it is now. A context that cannot be read
 * yields an empty string.
 */
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/escape.h"
#include "core/hex_pairs.h"
#include "core/logical.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "core/text_call.h"
#include "search/match_table.h"
#include "tbhex.h"

namespace {

// Rendering stops once the text has grown beyond this many characters.
constexpr int kContextStop = 254;
constexpr int kContextRadius = 16;

// The bytes around match m in the file open now; false when they are no
// longer all in the file.
bool render_context(FileState &S, char *out, std::int64_t m, bool hex) {
  // The offsets count in the space that was searched, so the size and the bytes must come from
  // that same space; staged inserts or deletes make the two differ.
  const bool logical = S.matches->logical;
  // Clamped to the file at both ends: a 4-byte match at offset 5 in a 100-byte file shows bytes 0
  // to 24.
  std::int64_t lo = m - kContextRadius > 0 ? m - kContextRadius : 0;
  std::int64_t hi = m + S.matches->search_patlen + kContextRadius;
  const std::int64_t size = logical ? tq_logical_size(S) : S.map_len;
  if (hi > size) hi = size;
  if (lo >= hi) return true;
  // Never more than this many bytes are rendered.
  constexpr std::int64_t kMaxBytes = kContextStop + 1;
  unsigned char bytes[kMaxBytes];
  if (hi - lo > kMaxBytes) hi = lo + kMaxBytes;
  if (logical ? tq_logical_read(S, lo, bytes, hi - lo) != hi - lo : !tq_read_open_file(S, lo, bytes, hi - lo))
    return false;
  int n = 0;
  char text[kContextStop + 2];
  // The limit is tested before each byte, so hex stops after 128 bytes with 256 characters and
  // plain text after 255 bytes, which leaves text within its 256 places.
  for (std::int64_t i = lo; i < hi && n <= kContextStop; ++i) {
    unsigned char b = bytes[i - lo];
    if (hex) {
      hex_pairs::put_pair(out + n, b);
      n += 2;
    } else {
      text[n++] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
    }
  }
  if (hex) {
    out[n] = '\0';
    return true;
  }
  char escaped[1024];
  tq_json_escape(escaped, sizeof escaped, text, static_cast<std::uint64_t>(n));
  std::size_t keep = std::strlen(escaped);
  if (keep > kSearchFieldOutSize - 1) keep = kSearchFieldOutSize - 1;
  std::memcpy(out, escaped, keep);
  out[keep] = '\0';
  return true;
}

}  // namespace

extern "C" const char *tbf_search_field(tb_file *f, int32_t index, const char *field) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::search_field);
  if (call.stop != nullptr) return call.stop;
  FileState &S = *call.file;
  char *const out = call.out;
  // The index is checked before the field, so a bad index is reported even when the field is null;
  // a null field with a good index returns without a message.
  if (!S.matches || index < 0 || index >= S.matches->n_matches) {
    tq_err("search index out of range");
    return out;
  }
  if (field == nullptr) return out;
  std::int64_t m = S.matches->matches[index];
  if (std::strcmp(field, "offset") == 0) {
    std::snprintf(out, kSearchFieldOutSize, "0x%016llx", static_cast<unsigned long long>(m));
  } else if (std::strcmp(field, "context_hex") == 0) {
    if (!render_context(S, out, m, true)) out[0] = '\0';
  } else if (std::strcmp(field, "context_ascii") == 0) {
    if (!render_context(S, out, m, false)) out[0] = '\0';
  } else {
    tq_err("unknown field: %s (offset|context_hex|context_ascii)", field);
  }
  return out;
}

extern "C" const char *tb_search_field(int32_t index, const char *field) noexcept {
  return tbf_search_field(tq_default_file(), index, field);
}
