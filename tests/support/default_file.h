// The default handle's state under the name the engine's own record has, for
// tests that look inside it after calls of the tb_ functions.
#pragma once

#include "core/state.h"

inline FileState &S = *tq_default_file();
