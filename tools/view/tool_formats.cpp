/*
 * Lets the view check format names and print byte ranges through the tool's own copy-as code.
 */
#include "tool_formats.h"

#include <cstdio>

extern "C" {
#include "cli.h"
#include "dump.h"
}

namespace tbview {

void use_tool_formats(View &v) {
  v.format_known = [](const std::string &format) { return copy_as_known(format.c_str()) != 0; };
  v.format_emit = [&v](const std::string &format, int64_t first, int64_t length) {
    const char *name = v.array_name.empty() ? nullptr : v.array_name.c_str();
    int status = copy_as(format.c_str(), name, first, length, 0);
    // Flushed here so that a failed write of buffered output also counts as failure.
    return fflush(stdout) == 0 && status == EXIT_OK;
  };
}

}  // namespace tbview
