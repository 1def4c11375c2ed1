/*
 * Opens both inputs, gives their paths to pair_open and runs the screen with hooks that work on
 * one shared view. A failure of either step leaves rc nonzero and its text in error, which is
 * reported once the inputs are closed.
 */
#include "pair_command.h"

#include <cstdlib>
#include <cstring>
#include <exception>

extern "C" {
#include "cli.h"
#include "input.h"
}
#include "pair_view.h"
#include "terminal.h"

int view_pair(const struct command *cmd, const char *a, const char *b, bool writable, const std::string &when) {
  if (writable) return usage_fail(cmd, "two files are viewed read-only: --rw takes one FILE");
  if (std::strcmp(a, "-") == 0 && std::strcmp(b, "-") == 0)
    return usage_fail(cmd, "only one of the two files can be standard input");
  struct input in[2];
  int status;
  if ((status = input_open(a, INPUT_ALL, &in[0])) != EXIT_OK) return status;
  if ((status = input_open(b, INPUT_ALL, &in[1])) != EXIT_OK) {
    input_close(&in[0]);
    return status;
  }
  std::string error;
  int rc = 1;
  {
    auto shown = [](const struct input &i) {
      return std::string(i.spooled && std::strcmp(i.name, "-") == 0 ? "(standard input)" : i.name);
    };
    // Declared inside the block so that its destructor closes the engine's files before
    // input_close is called on the inputs they came from. The hooks hold it by reference.
    tbview::PairView view;
    if (tbview::pair_open(view, in[0].path, in[1].path, shown(in[0]), shown(in[1]), &error)) {
      const char *no_colour = std::getenv("NO_COLOR");
      // NO_COLOR counts only under "auto", and only when it is not empty.
      const bool colour = when == "always" || (when == "auto" && (no_colour == nullptr || *no_colour == '\0'));
      tbview::ScreenHooks hooks;
      hooks.resize = [&](int w, int h, bool c) { tbview::pair_resize(view, w, h, c); };
      hooks.draw = [&](tbview::Frame &f) { tbview::pair_draw(view, f); };
      hooks.key = [&](int key) { return tbview::pair_key(view, key); };
      // Caught here so that an exception from the screen still reaches the input_close calls.
      try {
        rc = tbview::run_screen(hooks, colour, &error);
      } catch (const std::exception &e) {
        error = e.what();
        rc = 1;
      }
    }
  }
  input_close(&in[0]);
  input_close(&in[1]);
  if (rc != 0) return fail("%s", error.c_str());
  return finish_output(EXIT_OK);
}
