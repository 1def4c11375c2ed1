// The view on a real terminal through ncurses: keys in, frames out, and the
// terminal restored on every way out.
#pragma once

#include <string>

#include "view.h"

namespace tbview {

// Runs the view until it quits. `colour` asks for colours (the terminal may
// still have none). Returns 0, or 1 with *error set when no terminal could be
// set up.
int run_terminal(View &v, bool colour, std::string *error);

}  // namespace tbview
