/*
 * Forwards size and reads straight to the engine, keeping no state.
 */
#include "byte_source.h"

#include "tbhex.h"

namespace tbview {

int64_t source_size() { return tb_file_size(); }

int64_t source_read(int64_t offset, uint8_t *dst, int64_t len) { return tb_read(offset, dst, len); }

}  // namespace tbview
