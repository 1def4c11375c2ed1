// The opening steps that every text-returning function over an open file
// shares, in the order the header documents their failures: the calling
// thread's buffers first, then an open file on the handle.
#pragma once

#include <cstddef>

#include "core/error.h"
#include "core/result_buffers.h"
#include "core/state.h"

struct TextCall {
  ResultBuffers *buffers = nullptr;  // the calling thread's buffers
  char *out = nullptr;               // the function's own buffer, emptied
  const char *stop = nullptr;        // non-null: the call ends here, returning this
  FileState *file = nullptr;         // the handle's open file, when the call goes on
};

// Without buffers the call returns tq_no_result() ("out of memory" is set);
// with no file open it returns its emptied buffer, so that a failure still
// hands out the function's own pointer.
template <std::size_t N>
TextCall tq_text_call(tb_file *f, char (ResultBuffers::*buffer)[N]) noexcept {
  TextCall call;
  call.buffers = tq_result_buffers();
  if (call.buffers == nullptr) {
    call.stop = tq_no_result();
    return call;
  }
  call.out = call.buffers->*buffer;
  call.out[0] = '\0';
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    call.stop = call.out;
  } else {
    call.file = &S;
  }
  return call;
}
