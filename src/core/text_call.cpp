#include "core/text_call.h"

#include "core/error.h"

namespace {
// Returned when the thread has no buffers; never written.
char s_no_text[1];
}  // namespace

TextCall tq_text_call(tb_file *f, ResultBuffers *buffers, char *out) {
  if (buffers == nullptr) return {s_no_text, nullptr, nullptr};
  out[0] = '\0';
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return {out, buffers, nullptr};
  }
  return {out, buffers, &S};
}
