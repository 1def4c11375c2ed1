// The view on a real terminal through ncurses: keys in, frames out, and the
// terminal restored on every way out.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "view.h"

struct screen;  // ncurses' SCREEN

namespace tbview {

// Runs the view until it quits. `colour` asks for colours (the terminal may
// still have none). Returns 0, or 1 with *error set when no terminal could be
// set up.
int run_terminal(View &v, bool colour, std::string *error);

// Another screen on the same terminal (the side-by-side view of two files):
// resized (columns, lines, whether colours are on) at the start and after
// each change, drawn, and given each key until `key` returns false.
struct ScreenHooks {
  std::function<void(int width, int height, bool colour)> resize;
  std::function<void(Frame &frame)> draw;
  std::function<bool(int key)> key;
};
int run_screen(const ScreenHooks &hooks, bool colour, std::string *error);

// The same drawing onto a terminal that nobody sees, for the benchmark: an
// ncurses screen of type `term` writing to `out` (such as /dev/null).
class OffscreenTerminal {
 public:
  OffscreenTerminal(const char *term, FILE *out, FILE *in, int width, int height);
  ~OffscreenTerminal();
  OffscreenTerminal(const OffscreenTerminal &) = delete;
  OffscreenTerminal &operator=(const OffscreenTerminal &) = delete;
  bool ok() const { return screen_ != nullptr; }
  // Copies the frame to the screen and sends the changes (as after each key).
  void show(const Frame &frame);

 private:
  ::screen *screen_ = nullptr;
};

}  // namespace tbview
