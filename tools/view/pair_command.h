// tbhex view A B: the side-by-side view's part of the command.
#pragma once

#include <string>

struct command;

// Runs the side-by-side view of `a` and `b` ("-" for standard input for one
// of them); `when` is the --color choice. Returns the exit status.
int view_pair(const struct command *cmd, const char *a, const char *b, bool writable, const std::string &when);
