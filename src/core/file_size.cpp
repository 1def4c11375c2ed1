/*
 * Reports the file size with staged edits applied, -1 when not open.
 */
#include "core/logical.h"
#include "tbhex.h"

extern "C" int64_t tbf_file_size(tb_file *f) noexcept { return tq_logical_size(tq_state(f)); }

extern "C" int64_t tb_file_size(void) noexcept { return tbf_file_size(tq_default_file()); }
