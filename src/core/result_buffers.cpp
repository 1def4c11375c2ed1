#include "core/result_buffers.h"

#include <cstdlib>

#include "core/error.h"

namespace {

// A trivially destructible pointer: reading it costs no guard and registers
// nothing, so threads that never call stay untouched.
thread_local ResultBuffers *t_buffers = nullptr;

// Frees the block when its thread ends.
struct BlockOwner {
  ResultBuffers *block = nullptr;
  ~BlockOwner() {
    std::free(block);
    t_buffers = nullptr;
  }
};

}  // namespace

ResultBuffers *tq_result_buffers() {
  if (t_buffers != nullptr) return t_buffers;
  // Reaching this declaration the first time registers its destructor for
  // the calling thread; only threads that call get one.
  thread_local BlockOwner owner;
  auto *block = static_cast<ResultBuffers *>(std::malloc(sizeof(ResultBuffers)));
  if (block == nullptr) {
    tq_err("out of memory");
    return nullptr;
  }
  owner.block = block;
  t_buffers = block;
  return block;
}
