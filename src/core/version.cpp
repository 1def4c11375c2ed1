#include "tbhex.h"

// TBHEX_VERSION comes from the project version in CMake, which also names the
// library file and fills tbhex.pc.
extern "C" const char *tb_version(void) noexcept { return TBHEX_VERSION; }
