#include "core/error.h"
#include "core/state.h"
#include "tbhex.h"

extern "C" int tb_discard(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  tq_clear_journal();
  return 0;
}
