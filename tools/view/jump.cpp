/*
 * Tries the forms of a jump in a fixed order: a percent sign at the end, "end", "end-", a leading
 * sign, and last a plain number. The first form that matches decides, so a bad number in it is an
 * error and no later form is tried. The numbers go through parse_number, which takes no sign or
 * blank, so "+-5" and "5 %" fail. *target is written only on success and may lie outside the file.
 */
#include "jump.h"

#include <limits>

namespace tbview {

namespace {

// Decimal or 0x hex, with the tool's optional suffix k, M or G (KiB, MiB,
// GiB), at most INT64_MAX; the whole text.
bool parse_number(const std::string &text, int64_t *value) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: break;
    }
  }
  const std::string s = shift != 0 ? text.substr(0, text.size() - 1) : text;
  size_t i = 0;
  int base = 10;
  // A bare "0x" is too short for this test and fails as decimal at the 'x'.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i >= s.size()) return false;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Tested before the multiplication, which could overflow: after 922337203685477580 a decimal 7
    // still fits, an 8 does not.
    if (v > (std::numeric_limits<int64_t>::max() - d) / base) return false;
    v = v * base + d;
  }
  if (v > (std::numeric_limits<int64_t>::max() >> shift)) return false;
  *value = v << shift;
  return true;
}

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
  return a + b;
}

}  // namespace

bool parse_jump(const std::string &raw, int64_t cursor, int64_t size, int64_t *target,
                std::string *error) {
  std::string text = trimmed(raw);
  int64_t n = 0;
  if (text.empty()) {
    *error = "no offset given";
    return false;
  }
  // 128 bits hold size * n where 64 might not. The division rounds down, so 50% of 4097 is 2048,
  // and 100% is size itself, one past the last byte.
  if (text.back() == '%') {
    if (!parse_number(text.substr(0, text.size() - 1), &n) || n > 100) {
      *error = "a share of the file is 0% to 100%: " + text;
      return false;
    }
    *target = static_cast<int64_t>(static_cast<__int128>(size) * n / 100);
    return true;
  }
  if (text == "end") {
    *target = size - 1;
    return true;
  }
  if (text.rfind("end-", 0) == 0) {
    if (!parse_number(text.substr(4), &n)) {
      *error = "not an offset: " + text;
      return false;
    }
    *target = size - n;
    return true;
  }
  // The sum saturates, since a wrapped "+N" would turn negative and land at the wrong end of the
  // file.
  if (text[0] == '+' || text[0] == '-') {
    if (!parse_number(text.substr(1), &n)) {
      *error = "not an offset: " + text;
      return false;
    }
    *target = saturating_add(cursor, text[0] == '+' ? n : -n);
    return true;
  }
  if (!parse_number(text, &n)) {
    *error = "not an offset: " + text;
    return false;
  }
  *target = n;
  return true;
}

}  // namespace tbview
