// tbhex view [--rw] [--color=WHEN] FILE: options, opening, the terminal.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include "cli.h"
}
#include "terminal.h"
#include "view.h"
#include "view_command.h"

extern "C" int cmd_view(const struct command *cmd, int argc, char **argv) {
  enum { OPT_RW = 0x2000, OPT_COLOR };
  static const struct option longopts[] = {
      {"rw", no_argument, nullptr, OPT_RW},
      {"color", required_argument, nullptr, OPT_COLOR},
      {nullptr, 0, nullptr, 0},
  };
  int json = 0, status = EXIT_OK, c;
  bool writable = false;
  std::string when = "auto";
  while ((c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    if (c == OPT_STOP) return status;
    if (c == OPT_RW) writable = true;
    if (c == OPT_COLOR) when = optarg;
  }
  if (json) return usage_fail(cmd, "view has no --json form");
  if (when != "auto" && when != "always" && when != "never")
    return usage_fail(cmd, "--color takes auto, always or never, not %s", when.c_str());
  char *file;
  static const char *const names[] = {"FILE"};
  if ((status = take_positionals(cmd, argc, argv, 1, 1, &file, names)) != EXIT_OK) return status;

  tbview::View view;
  std::string error;
  if (!tbview::view_open(view, file, file, writable, &error)) return fail("%s", error.c_str());
  bool colour = when == "always" || (when == "auto" && getenv("NO_COLOR") == nullptr);
  if (tbview::run_terminal(view, colour, &error) != 0) return fail("%s", error.c_str());
  return EXIT_OK;
}
