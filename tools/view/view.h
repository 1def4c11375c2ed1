// The state of the interactive view and the functions that change and draw it.
// Nothing here talks to the terminal: the terminal layer feeds keys and sizes
// in and copies the drawn frame out, and a benchmark can drive the same
// functions directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"
#include "staged_ranges.h"

namespace tbview {

enum class Column { Hex, Text };
enum class Prompt { None, Command, Jump, Search, Copy, ConfirmQuit, ConfirmReload };

// Where things go on a screen of a given size.
struct Layout {
  int width = 80, height = 24;
  int row_bytes = 16;      // 8, 16, 24 or 32
  int offset_digits = 8;   // hex digits of the offset column
  int hex_x = 0, text_x = 0;
  int data_rows = 1;
  int inspector_y = -1;    // -1: the pane is hidden
  int inspector_rows = 0;
  int status_y = 0, prompt_y = 0;
};

// One edit as the view staged it, for the record of touched ranges.
enum class EditOp { Write, Insert, Delete };

// Bytes typed at adjacent positions since the last other key: they are staged
// again as one edit (the engine's last edit is taken back and restaged longer).
struct TypingRun {
  bool active = false;
  EditOp op = EditOp::Write;
  int64_t start = 0;
  std::vector<uint8_t> bytes;
};

// One entry per engine edit that can be undone (or redone): the record of
// touched ranges from before it, and where it was.
struct EditStep {
  StagedRanges ranges;
  int64_t at = 0;
};

struct SearchState {
  std::string mode, pattern, shown;  // engine mode and pattern; as typed
  bool active = false;
  int64_t total = 0;                 // matches in the whole file
  int64_t window_start = 0;          // where the stored matches were searched from
  int64_t window_total = 0;          // matches from window_start on
  bool truncated = false;            // more matches than stored after window_start
  std::vector<int64_t> matches;      // the engine's stored offsets
  int64_t current = -1;              // index of the current match in `matches`
};

struct View {
  // The file.
  std::string path;                  // as shown in the status line
  std::string engine_path;           // as opened by the engine
  std::string array_name;            // what copy-as "c" names its array ("": none)
  bool writable = false;
  int64_t size = 0;

  // Cursor and screen.
  int64_t cursor = 0, top = 0;
  int nibble = 0;                    // 0: high digit of the byte under the cursor
  Column column = Column::Hex;
  bool selecting = false;
  int64_t anchor = 0;
  bool insert_mode = false;
  bool show_inspector = true;
  bool colour = true;
  Layout layout;

  // Editing.
  StagedRanges staged;
  std::vector<EditStep> undo, redo;
  TypingRun run;
  bool keep_run = false;

  // Searching.
  SearchState search;

  // The bottom line: a prompt being typed, or a message.
  Prompt prompt = Prompt::None;
  std::string input;
  std::string message;
  bool message_error = false;
  bool quit = false;

  // Called before an engine call that may take long (a search over a huge
  // file), so that the screen can say so; may be empty.
  std::function<void(const std::string &)> busy;
  // Runs `work(error)`, a whole-file pass of the engine (a search) that
  // returns false with its error text in *error, while the screen shows
  // `what` with the pass's progress and Esc or Ctrl-C cancels it (tb_cancel:
  // the pass then fails with "cancelled" and *cancelled is set). May be
  // empty: the pass then runs as a plain call.
  std::function<bool(const std::string &what, const std::function<bool(std::string *error)> &work,
                     std::string *error, bool *cancelled)>
      run_pass;
  // Runs `emit`, which prints a copy-out on standard output, where the user
  // can see it; returns its result, or false when there is nowhere to print.
  std::function<bool(const std::function<bool()> &emit)> print;
  // The tool's copy-as formats besides "raw": whether `format` is one, and
  // printing a range in it on standard output (false after a failure).
  std::function<bool(const std::string &format)> format_known;
  std::function<bool(const std::string &format, int64_t first, int64_t length)> format_emit;

  int edits() const { return static_cast<int>(undo.size()); }
  bool modified() const { return !undo.empty(); }
};

// Opens `engine_path` in the engine (writable or not) and sets up the view.
// Returns false with the engine's message in *error.
bool view_open(View &v, const std::string &engine_path, const std::string &shown, bool writable,
               std::string *error);
// Opens the file again as it is on disk now (after it changed there), keeping
// the cursor where it can stay; staged edits are dropped.
void view_reload(View &v);
// The terminal has `width` x `height` cells now.
void view_resize(View &v, int width, int height);
// One key (see keys.h).
void view_key(View &v, int key);
// A pasted text (paste.cpp): data for the column under the cursor, text in a prompt.
void view_paste(View &v, const std::string &text);
// Draws the whole screen into `frame` (resized to the layout).
void view_draw(View &v, Frame &frame);

// ---- Parts of the update, shared between the files that implement it ----
int64_t last_position(const View &v);  // the largest offset the cursor may take
void move_to(View &v, int64_t offset);  // clamps, scrolls, keeps or ends the selection
void set_message(View &v, const std::string &text, bool error = false);
void relayout(View &v);

// Editing (edit.cpp).
void edit_digit(View &v, int digit);
void edit_char(View &v, uint8_t byte);
void edit_delete(View &v, bool backwards);
// Stages `bytes` at the cursor as one edit (inserted in insert mode).
void edit_paste(View &v, const std::vector<uint8_t> &bytes);
void edit_undo(View &v);
void edit_redo(View &v);
// Saves in place (path empty) or to `path`; returns true on success.
bool edit_save(View &v, const std::string &path);

// Searching (search.cpp).
void search_start(View &v, const std::string &typed);
void search_next(View &v);
void search_previous(View &v);

// Pasting (paste.cpp): the bytes of a paste into the hex column (hex digits,
// with white space and 0x left out; false with a message for anything else),
// and of one into the text column (line breaks as LF).
bool paste_hex_bytes(const std::string &text, std::vector<uint8_t> *bytes, std::string *error);
std::vector<uint8_t> paste_text_bytes(const std::string &text);

// Copy-out (copy_out.cpp).
void copy_out(View &v, const std::string &typed);

// The data inspector's lines for the bytes at `offset` (inspector.cpp), and
// how many lines the pane needs at `width` for the longest values.
std::vector<std::string> inspector_lines(int64_t offset, int width);
int inspector_height(int width);

// Selection bounds [first, last], or false when nothing is selected.
bool selection(const View &v, int64_t *first, int64_t *last);

}  // namespace tbview
