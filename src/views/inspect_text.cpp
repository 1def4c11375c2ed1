/*
 * Converts raw bytes and numbers into characters, dates and GUID text. The functions share no
 * state and write only to the caller's buffers. A code point from tq_utf16le_char can go straight
 * to tq_put_utf8 once a -1 result is ruled out.
 */
#include "views/inspect_text.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/hex_pairs.h"

std::int32_t tq_utf16le_char(const unsigned char *p, int avail) {
  if (avail < 2) return -1;
  const std::uint32_t u = p[0] | std::uint32_t{p[1]} << 8;
  if (u < 0xD800 || u > 0xDFFF) return static_cast<std::int32_t>(u);
  // A pair must open with a high surrogate, so a leading low one is refused, as is a high one
  // without two more bytes.
  if (u > 0xDBFF || avail < 4) return -1;
  const std::uint32_t low = p[2] | std::uint32_t{p[3]} << 8;
  if (low < 0xDC00 || low > 0xDFFF) return -1;
  // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return static_cast<std::int32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
}

int tq_put_utf8(char *dst, std::uint32_t cp) {
  auto *d = reinterpret_cast<unsigned char *>(dst);
  if (cp < 0x80) {
    d[0] = static_cast<unsigned char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    d[0] = static_cast<unsigned char>(0xC0 | cp >> 6);
    d[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    // The lead byte takes the top 4 bits and the others 6 each: 0x20AC becomes E2 82 AC.
    d[0] = static_cast<unsigned char>(0xE0 | cp >> 12);
    d[1] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
    d[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    return 3;
  }
  d[0] = static_cast<unsigned char>(0xF0 | cp >> 18);
  d[1] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
  d[2] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
  d[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  return 4;
}

bool tq_utc_text(std::int64_t seconds, char *dst) {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr std::int64_t kFirst = -62135596800, kLast = 253402300799;
  if (seconds < kFirst || seconds > kLast) return false;
  using namespace std::chrono;
  const sys_seconds t{std::chrono::seconds{seconds}};
  // floor rounds towards the past, so the time of day is not negative before 1970: -1 falls on
  // 1969-12-31 with 86399 seconds left, 23:59:59.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> hms{t - day};
  char text[64];  // room the formatter can see for any int; the values fit 20
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  // The range check holds the year to four digits, so the text is exactly 20 characters and the
  // 21st byte is its NUL.
  std::memcpy(dst, text, 21);
  return true;
}

void tq_guid_text(const unsigned char *b, char *dst) {
  // The first three groups are little-endian, the last two in byte order.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  char *p = dst;
  // Bytes 00 11 22 up to ff come out as 33221100-5544-7766-8899-aabbccddeeff.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    p = hex_pairs::put_pair(p, b[kOrder[i]]);
  }
  *p = '\0';
}
