// What the fuzz targets share: a reader that takes what it needs from the
// input, a failing check that aborts with a message (so that libFuzzer and the
// corpus replay both stop on it), files in memory, and plain models of the
// hex grammar and of UTF-8 to UTF-16LE.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

using Bytes = std::vector<unsigned char>;

// Run by a failing check before it aborts: a target's scratch files go with it.
inline void (*on_failure)() = nullptr;

[[noreturn]] inline void fail(const char *fmt, ...) {
  if (on_failure != nullptr) on_failure();
  std::va_list ap;
  va_start(ap, fmt);
  std::fputs("fuzz check failed: ", stderr);
  std::vfprintf(stderr, fmt, ap);
  std::fputc('\n', stderr);
  va_end(ap);
  std::abort();
}

#define FUZZ_CHECK(cond, ...)            \
  do {                                   \
    if (!(cond)) ::fuzz::fail(__VA_ARGS__); \
  } while (0)

// Takes values from the front of the input; past its end everything reads 0.
class Reader {
 public:
  Reader(const std::uint8_t *data, std::size_t size) : p_(data), end_(data + size) {}
  bool empty() const { return p_ == end_; }
  std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
  std::uint8_t byte() { return p_ == end_ ? 0 : *p_++; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
  std::uint32_t u32() { return u16() | static_cast<std::uint32_t>(u16()) << 16; }
  Bytes bytes(std::size_t n) {
    n = n < left() ? n : left();
    Bytes b(p_, p_ + n);
    p_ += n;
    return b;
  }
  Bytes rest() { return bytes(left()); }

 private:
  const std::uint8_t *p_, *end_;
};

// A file in memory, named by a path that any open() accepts.
class MemFile {
 public:
  explicit MemFile(const Bytes &content) {
    fd_ = memfd_create("tbhex-fuzz", MFD_CLOEXEC);
    FUZZ_CHECK(fd_ >= 0, "memfd_create failed");
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n = write(fd_, content.data() + done, content.size() - done);
      FUZZ_CHECK(n > 0, "memfd write failed");
      done += static_cast<std::size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  ~MemFile() { close(fd_); }
  const char *path() const { return path_.c_str(); }

 private:
  int fd_;
  std::string path_;
};

inline std::string hex(const unsigned char *b, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// The hex byte grammar, read as its rules say: separators anywhere outside a
// pair; a pair is two hex digits or "??"; at least one pair.
struct HexModel {
  Bytes bytes, mask;
};
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
inline std::optional<HexModel> hex_model(const std::string &text) {
  HexModel m;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == ' ' || c == '\t' || c == ',' || c == ':') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    char d = text[i + 1];
    if (c == '?' && d == '?') {
      m.bytes.push_back(0);
      m.mask.push_back(0);
    } else if (hex_digit(c) >= 0 && hex_digit(d) >= 0) {
      m.bytes.push_back(static_cast<unsigned char>(hex_digit(c) * 16 + hex_digit(d)));
      m.mask.push_back(0xFF);
    } else {
      return std::nullopt;
    }
    i += 2;
  }
  if (m.bytes.empty()) return std::nullopt;
  return m;
}

// UTF-8 to UTF-16LE by the table of well-formed byte sequences: first byte
// ranges with the range each following byte must fall in. Text that is not
// well-formed throughout becomes one unit per byte.
inline Bytes utf16_model(const Bytes &text) {
  struct Row {
    unsigned char lo, hi;    // first byte
    unsigned char second_lo, second_hi;
    int len;
  };
  static const Row rows[] = {
      {0x00, 0x7F, 0, 0, 1},       {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
      {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
      {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
  };
  auto unit = [](Bytes &out, std::uint32_t u) {
    out.push_back(static_cast<unsigned char>(u));
    out.push_back(static_cast<unsigned char>(u >> 8));
  };
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    const Row *row = nullptr;
    for (const Row &r : rows)
      if (text[i] >= r.lo && text[i] <= r.hi) row = &r;
    bool ok = row != nullptr && i + static_cast<std::size_t>(row->len) <= text.size();
    for (int k = 1; ok && k < row->len; ++k) {
      unsigned char c = text[i + static_cast<std::size_t>(k)];
      ok = k == 1 ? c >= row->second_lo && c <= row->second_hi : c >= 0x80 && c <= 0xBF;
    }
    if (!ok) {
      out.clear();
      for (unsigned char c : text) unit(out, c);
      return out;
    }
    static const unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = text[i] & lead_bits[row->len];
    for (int k = 1; k < row->len; ++k) cp = cp << 6 | (text[i + static_cast<std::size_t>(k)] & 0x3F);
    if (cp < 0x10000) {
      unit(out, cp);
    } else {
      unit(out, 0xD800 + ((cp - 0x10000) >> 10));
      unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += static_cast<std::size_t>(row->len);
  }
  return out;
}

// The text of an input as a C string sees it: up to its first NUL.
inline std::string c_text(const Bytes &b) {
  std::string s(b.begin(), b.end());
  return s.substr(0, s.find('\0'));
}

}  // namespace fuzz
