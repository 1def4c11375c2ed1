#include "core/fixed_point.h"

#include <cstdio>
#include <cstring>

void tq_format_fixed4(char (&dst)[kFixed4Size], double value) {
  char text[kFixed4Size];
  int n = std::snprintf(text, sizeof text, "%.4f", value);
  if (n < 5 || n >= kFixed4Size) {
    std::memcpy(dst, text, sizeof text);
    return;
  }
  // The locale decides only the separator (possibly several bytes) between
  // the integer digits and the last four digits; "%f" never groups digits.
  const char *p = text;
  char *q = dst;
  if (*p == '-') *q++ = *p++;
  while (*p >= '0' && *p <= '9') *q++ = *p++;
  *q++ = '.';
  std::memcpy(q, text + n - 4, 4);
  q[4] = '\0';
}
