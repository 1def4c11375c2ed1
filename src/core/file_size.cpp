#include "core/logical.h"
#include "tbhex.h"

extern "C" int64_t tb_file_size(void) noexcept { return tq_logical_size(); }
