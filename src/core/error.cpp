#include "core/error.h"

#include <cstdarg>
#include <cstdio>

#include "tbhex.h"

namespace {
thread_local char s_err[kErrorCapacity];
}

void tq_err(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(s_err, sizeof s_err, format, args);
  va_end(args);
}

void tq_err_clear() { s_err[0] = '\0'; }

extern "C" const char *tb_last_error(void) noexcept { return s_err; }
