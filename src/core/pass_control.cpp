// Cancel and progress of a handle's passes: plain atomic loads and stores on
// the handle, which another thread or a signal handler may make while the
// handle's own thread runs a pass.
#include "core/pass_meter.h"
#include "core/state.h"
#include "tbhex.h"

extern "C" void tbf_cancel(tb_file *f) noexcept {
  if (f != nullptr) f->signals.cancel.store(1, std::memory_order_release);
}

extern "C" void tb_cancel(void) noexcept { tbf_cancel(tq_default_file()); }

extern "C" int64_t tbf_progress(tb_file *f, int64_t *total) noexcept {
  if (f == nullptr) {
    if (total != nullptr) *total = 0;
    return -1;
  }
  if (total != nullptr) *total = f->signals.total.load(std::memory_order_relaxed);
  return f->signals.done.load(std::memory_order_relaxed);
}

extern "C" int64_t tb_progress(int64_t *total) noexcept { return tbf_progress(tq_default_file(), total); }
