/*
 * Turns hex text into parallel value and mask buffers that grow together. The plain variant runs
 * the same parser, then refuses any wildcard and drops the mask, so both accept the same digits
 * and separators. The parser only returns codes; the plain variant sets the error text.
 */
#include "core/hex_parse.h"

#include <cstdlib>

#include "core/error.h"

namespace {

int digit_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_separator(unsigned char c) { return c == '\t' || c == ' ' || c == ',' || c == ':'; }

constexpr std::int64_t kInitialCapacity = 1024;

}  // namespace

int tq_parse_hex(const char *text, std::int64_t *count, unsigned char **bytes, unsigned char **mask) {
  std::int64_t cap = kInitialCapacity;
  auto *values = static_cast<unsigned char *>(std::malloc(cap));
  auto *masks = values ? static_cast<unsigned char *>(std::malloc(cap)) : nullptr;
  if (values == nullptr || masks == nullptr) {
    std::free(values);
    return kHexOutOfMemory;
  }
  auto fail = [&](int rc = -1) {
    std::free(values);
    std::free(masks);
    return rc;
  };

  std::int64_t n = 0;
  const auto *s = reinterpret_cast<const unsigned char *>(text);
  while (*s != '\0') {
    // s[0] is not the terminator, so s[1] can be read; at worst it is the NUL.
    unsigned char c = s[0], d = s[1];
    if (is_separator(c)) {
      ++s;
      continue;
    }
    unsigned char value, m;
    if (c == '?') {
      if (d != '?') return fail();
      value = 0x00;
      m = 0x00;
    } else {
      // A lone last digit fails here, since the NUL is no digit. So does a split pair such as "D
      // E": separators may stand only between pairs.
      int hi = digit_value(c), lo = digit_value(d);
      if (hi < 0 || lo < 0) return fail();
      value = static_cast<unsigned char>(hi * 16 + lo);
      m = 0xFF;
    }
    if (n >= cap) {
      std::int64_t grown = cap * 2;
      auto *nv = static_cast<unsigned char *>(std::realloc(values, grown));
      if (nv == nullptr) return fail(kHexOutOfMemory);
      // Stored before the mask grows: if that second realloc fails, fail() must free the moved
      // block, not the old address.
      values = nv;
      auto *nm = static_cast<unsigned char *>(std::realloc(masks, grown));
      if (nm == nullptr) return fail(kHexOutOfMemory);
      masks = nm;
      cap = grown;
    }
    values[n] = value;
    masks[n] = m;
    ++n;
    s += 2;
  }
  // Empty text, or separators alone, counts as invalid, so success means at least one byte.
  if (n == 0) return fail();
  *count = n;
  *bytes = values;
  *mask = masks;
  return 0;
}

int tq_parse_hex_plain(const char *text, std::int64_t *count, unsigned char **bytes) {
  std::int64_t n = 0;
  unsigned char *values = nullptr, *masks = nullptr;
  if (int rc = tq_parse_hex(text, &n, &values, &masks); rc != 0) {
    // Running out of memory says nothing about the text.
    if (rc == kHexOutOfMemory)
      tq_err("out of memory");
    else
      tq_err("invalid hex bytes: %s", text);
    return -1;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    // The mask decides, because a wildcard's value 0 looks the same as a real "00".
    if (masks[i] != 0xFF) {
      std::free(values);
      std::free(masks);
      tq_err("wildcards not allowed in patch bytes");
      return -1;
    }
  }
  std::free(masks);
  *bytes = values;
  *count = n;
  return 0;
}
