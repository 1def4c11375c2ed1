// How every function that returns text begins: it takes the calling thread's
// buffer for its result, empties it, and checks that the handle has a file
// open.
#pragma once

#include <cstddef>

#include "core/result_buffers.h"
#include "core/state.h"

struct TextCall {
  char *out;               // the text to return on every path; "" until written
  ResultBuffers *buffers;  // the thread's buffers; null when it has none
  FileState *file;         // the open file; null (message set) when there is none or no buffer
};

// `buffers` may be null (their allocation failed: the message is set).
TextCall tq_text_call(tb_file *f, ResultBuffers *buffers, char *out);

template <std::size_t N>
TextCall tq_begin_text(tb_file *f, char (ResultBuffers::*buffer)[N]) {
  ResultBuffers *buffers = tq_result_buffers();
  return tq_text_call(f, buffers, buffers != nullptr ? buffers->*buffer : nullptr);
}
