// The data inspector: the bytes at one offset read as every common type.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/logical.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "core/utf8.h"
#include "core/text_call.h"
#include "tbhex.h"
#include "views/inspect_text.h"

namespace {

// The GUID is the widest value read and needs all 16 bytes.
constexpr int kWindow = 16;

// Appends to `out`; every value is short, so the whole object always fits.
class Writer {
 public:
  explicit Writer(char *out) : out_(out) {}
  void text(const char *s) { format("%s", s); }
  // The attribute counts the implicit this as argument 1, hence 2 and 3.
  void format(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(out_ + len_, kInspectOutSize - len_, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored, so the clamp keeps len_ on the
    // terminator after a cut and the remaining size at 1 or more.
    if (n > 0) len_ = std::min(len_ + static_cast<std::size_t>(n), kInspectOutSize - 1);
  }
  // ,"name": then the caller's value
  void key(const char *name) { format(",\"%s\":", name); }
  void null(const char *name) { format(",\"%s\":null", name); }

 private:
  char *out_;
  std::size_t len_ = 0;
};

// Assembles n bytes (at most 8) by shifting, so the host's byte order plays no part: 01 02 gives
// 0x0201 = 513 little-endian and 0x0102 = 258 big-endian.
std::uint64_t load(const unsigned char *b, int n, bool big_endian) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= std::uint64_t{b[big_endian ? n - 1 - i : i]} << (8 * i);
  return v;
}

template <typename Float>
void put_float(Writer &w, Float f) {
  // JSON has no number for NaN or the infinities, so these go out as strings.
  if (std::isnan(f)) {
    w.text("\"nan\"");
  } else if (std::isinf(f)) {
    w.text(f > 0 ? "\"inf\"" : "\"-inf\"");
  } else {
    // Without a format, to_chars gives the shortest text that reads back as f.
    char digits[64];
    // to_chars adds no terminator; one byte of the buffer is held back for it.
    auto res = std::to_chars(digits, digits + sizeof digits - 1, f);
    *res.ptr = '\0';
    w.text(digits);
  }
}

// A JSON string of one character's UTF-8 bytes.
void put_char(Writer &w, const char *utf8, int n) {
  if (n == 1 && (utf8[0] == '"' || utf8[0] == '\\')) {
    w.format("\"\\%c\"", utf8[0]);
  } else if (n == 1 && static_cast<unsigned char>(utf8[0]) < 0x20) {
    w.format("\"\\u%04x\"", static_cast<unsigned>(utf8[0]));
  } else {
    w.format("\"%.*s\"", n, utf8);
  }
}

void put_integers(Writer &w, const unsigned char *b, int avail) {
  // The column order carries meaning: odd k is big-endian and k below 2 is signed. The row follows
  // the width, with 2, 4 and 8 bytes at rows 0, 1 and 2.
  static constexpr const char *kNames[][4] = {
      {"int16_le", "int16_be", "uint16_le", "uint16_be"},
      {"int32_le", "int32_be", "uint32_le", "uint32_be"},
      {"int64_le", "int64_be", "uint64_le", "uint64_be"},
  };
  if (avail >= 1) {
    w.format(",\"int8\":%d,\"uint8\":%u", static_cast<int>(static_cast<std::int8_t>(b[0])), unsigned{b[0]});
  } else {
    w.null("int8");
    w.null("uint8");
  }
  for (int width = 2, row = 0; width <= 8; width *= 2, ++row) {
    const bool wide = width == 8;  // 64-bit values go out as strings
    for (int k = 0; k < 4; ++k) {
      const char *name = kNames[row][k];
      if (avail < width) {
        w.null(name);
        continue;
      }
      const std::uint64_t u = load(b, width, k % 2 == 1);
      const int bits = 8 * width;
      w.key(name);
      if (k < 2) {  // signed: sign-extend from the top bit of the width
        const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
        // For bytes FF FE read little-endian, u is 0xFEFF; flipping the sign bit gives 0x7EFF, and
        // subtracting 0x8000 gives -257. At 64 bits the unsigned subtraction wraps to the same
        // effect.
        const auto v = static_cast<std::int64_t>((u ^ sign) - sign);
        // Readers that hold JSON numbers as doubles are exact only up to 2^53, which the quotes
        // avoid.
        w.format(wide ? "\"%lld\"" : "%lld", static_cast<long long>(v));
      } else {
        w.format(wide ? "\"%llu\"" : "%llu", static_cast<unsigned long long>(u));
      }
    }
  }
}

void put_floats(Writer &w, const unsigned char *b, int avail) {
  for (bool big : {false, true}) {
    w.key(big ? "float32_be" : "float32_le");
    if (avail < 4) {
      w.text("null");
    } else {
      put_float(w, std::bit_cast<float>(static_cast<std::uint32_t>(load(b, 4, big))));
    }
  }
  for (bool big : {false, true}) {
    w.key(big ? "float64_be" : "float64_le");
    if (avail < 8) {
      w.text("null");
    } else {
      put_float(w, std::bit_cast<double>(load(b, 8, big)));
    }
  }
}

void put_texts(Writer &w, const unsigned char *b, int avail) {
  if (avail >= 1) {
    char bits[9];
    // Highest bit first: 0x05 gives 00000101.
    for (int i = 0; i < 8; ++i) bits[i] = (b[0] >> (7 - i) & 1) ? '1' : '0';
    bits[8] = '\0';
    w.format(",\"binary\":\"%s\"", bits);
  } else {
    w.null("binary");
  }

  w.key("utf8");
  std::uint32_t utf8_cp;
  // A length of 0 means no character decodes here; otherwise the n source bytes are copied as they
  // stand and the code point goes unused.
  if (int n = tq_utf8_decode(b, avail, &utf8_cp)) {
    put_char(w, reinterpret_cast<const char *>(b), n);
  } else {
    w.text("null");
  }
  w.key("utf16le");
  if (std::int32_t cp = tq_utf16le_char(b, avail); cp >= 0) {
    char utf8[4];
    // utf8 has no terminator, so put_char depends on the count that tq_put_utf8 returns.
    put_char(w, utf8, tq_put_utf8(utf8, static_cast<std::uint32_t>(cp)));
  } else {
    w.text("null");
  }

  char when[21];
  w.key("unix32_le");
  // The cast makes the value signed, so FF FF FF FF is -1 and shows as 1969-12-31T23:59:59Z.
  if (avail >= 4 && tq_utc_text(static_cast<std::int32_t>(load(b, 4, false)), when)) {
    w.format("\"%s\"", when);
  } else {
    w.text("null");
  }
  w.key("unix64_le");
  if (avail >= 8 && tq_utc_text(static_cast<std::int64_t>(load(b, 8, false)), when)) {
    w.format("\"%s\"", when);
  } else {
    w.text("null");
  }

  w.key("guid");
  if (avail >= 16) {
    char guid[37];
    tq_guid_text(b, guid);
    w.format("\"%s\"", guid);
  } else {
    w.text("null");
  }
}

}  // namespace

// Near the end of the file the read can return fewer than 16 bytes. The put_ functions then write
// null for what does not fit in avail, so the set of keys is the same for every successful read.
extern "C" const char *tbf_inspect_json(tb_file *f, int64_t offset) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::inspect);
  if (call.stop != nullptr) return call.stop;
  char *const out = call.out;
  if (offset < 0) {
    tq_err("negative offset");
    return out;
  }
  unsigned char b[kWindow];
  const std::int64_t got = tq_logical_read(*call.file, offset, b, kWindow);
  if (got < 0) return out;
  const int avail = static_cast<int>(got);
  Writer w(out);
  // This opens the object with its first two fields; the later ones bring their own leading comma,
  // so they must follow it.
  w.format("{\"offset\":\"0x%016llx\",\"available\":%d", static_cast<unsigned long long>(offset), avail);
  put_integers(w, b, avail);
  put_floats(w, b, avail);
  put_texts(w, b, avail);
  w.text("}");
  return out;
}

extern "C" const char *tb_inspect_json(int64_t offset) noexcept { return tbf_inspect_json(tq_default_file(), offset); }
