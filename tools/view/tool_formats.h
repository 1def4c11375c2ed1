// The view's copy-out through the tool's copy-as formats.
#pragma once

#include "view.h"

namespace tbview {

void use_tool_formats(View &v);

}  // namespace tbview
