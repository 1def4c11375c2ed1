// tbhex view [--rw] [FILE]: options, the input, the terminal.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

extern "C" {
#include "cli.h"
#include "input.h"
}
#include "tbhex.h"
#include "terminal.h"
#include "tool_formats.h"
#include "view.h"
#include "view_command.h"
#include "pair_command.h"

extern "C" int cmd_view(const struct command *cmd, int argc, char **argv) {
  enum { OPT_RW = 0x2000, OPT_VIEW_COLOR };
  // --color is the tool's common option, taken here first: "auto" means the
  // terminal the view draws on, whatever standard output is.
  static const struct option longopts[] = {
      {"rw", no_argument, nullptr, OPT_RW},
      {"color", required_argument, nullptr, OPT_VIEW_COLOR},
      {nullptr, 0, nullptr, 0},
  };
  int json = 0, status = EXIT_OK, c;
  bool writable = false;
  std::string when = "auto";
  while ((c = next_option(cmd, argc, argv, "", longopts, &json, &status)) != -1) {
    if (c == OPT_STOP) return status;
    if (c == OPT_RW) writable = true;
    if (c == OPT_VIEW_COLOR) when = optarg;
  }
  if (json) return usage_fail(cmd, "view has no --json form");
  if (when != "auto" && when != "always" && when != "never")
    return usage_fail(cmd, "invalid --color: %s (auto, always or never)", when.c_str());
  // Two files: side by side (pair_command.cpp).
  if (argc - optind == 2) return view_pair(cmd, argv[optind], argv[optind + 1], writable, when);
  char *file;
  if ((status = take_input_file(cmd, argc, argv, &file)) != EXIT_OK) return status;

  struct input in;
  if ((status = input_open(file, INPUT_ALL, &in)) != EXIT_OK) return status;
  if (in.spooled && writable) {
    input_close(&in);
    return usage_fail(cmd, "piped input is read-only: --rw needs a file");
  }
  tbview::View view;
  std::string error;
  std::string shown = in.spooled && strcmp(in.name, "-") == 0 ? "(standard input)" : in.name;
  if (!tbview::view_open(view, in.path, shown, writable, &error)) {
    input_close(&in);
    return fail("%s", error.c_str());
  }
  view.array_name = in.spooled && strcmp(in.name, "-") == 0 ? "" : in.name;
  tbview::use_tool_formats(view);
  // NO_COLOR counts when set to anything but the empty string, as for the tool.
  const char *no_colour = getenv("NO_COLOR");
  bool colour = when == "always" || (when == "auto" && (no_colour == nullptr || *no_colour == '\0'));
  int rc;
  try {
    rc = tbview::run_terminal(view, colour, &error);
  } catch (const std::exception &e) {
    error = e.what();
    rc = 1;
  }
  tb_close();
  input_close(&in);
  if (rc != 0) return fail("%s", error.c_str());
  return finish_output(EXIT_OK);
}
