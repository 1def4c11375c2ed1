// Opening, layout, movement and the dispatch of keys and prompts.
#include "view.h"

#include <algorithm>

#include "byte_source.h"
#include "jump.h"
#include "keys.h"
#include "tbhex.h"

namespace tbview {

namespace {

// Zero still takes one digit, so n starts at 1 and grows for each further group of four bits:
// 0x1ff shifts to 0x1f, then 1, then 0, giving 3.
int hex_digits(int64_t v) {
  int n = 1;
  while (v >>= 4) ++n;
  return n;
}

// Two digits per byte with a space between bytes, plus one extra space between groups of eight: 16
// bytes take 47 + 1 = 48 cells.
int hex_width(int row_bytes) { return row_bytes * 3 - 1 + (row_bytes / 8 - 1); }

// Scrolls no further than needed and leaves top on a row boundary. Going down, the cursor's row
// becomes the bottom one: with 16-byte rows, 10 data rows and the cursor at 501 (row 31), top
// becomes (31 - 10 + 1) * 16 = 352.
void ensure_visible(View &v) {
  const int64_t rb = v.layout.row_bytes;
  const int64_t page = rb * v.layout.data_rows;
  v.top -= v.top % rb;
  if (v.cursor < v.top) v.top = v.cursor - v.cursor % rb;
  if (v.cursor >= v.top + page) v.top = (v.cursor / rb - v.layout.data_rows + 1) * rb;
  if (v.top < 0) v.top = 0;
}

void end_prompt(View &v) {
  v.prompt = Prompt::None;
  v.input.clear();
}

bool is_hex_digit(int key) {
  return (key >= '0' && key <= '9') || (key >= 'a' && key <= 'f') || (key >= 'A' && key <= 'F');
}

// Expects a key that is_hex_digit accepted. Setting bit 0x20 folds capitals to lower case, so 'B'
// (0x42) becomes 'b' and gives 11.
int digit_value(int key) {
  if (key <= '9') return key - '0';
  return (key | 0x20) - 'a' + 10;
}

void ask_quit(View &v) {
  if (!v.modified()) {
    v.quit = true;
    return;
  }
  v.prompt = Prompt::ConfirmQuit;
  v.input.clear();
}

void jump(View &v, const std::string &text);

void run_command(View &v, const std::string &text) {
  if (text == "q") return ask_quit(v);
  if (text == "q!") {
    v.quit = true;
    return;
  }
  if (text == "w" || text == "wq" || text == "x") {
    // The quitting forms leave only after a successful save, so a failed one keeps the view and
    // its staged edits.
    if (edit_save(v, "") && text != "w") v.quit = true;
    return;
  }
  if (text.rfind("w ", 0) == 0) {
    // Starts at the space after the w and skips the whole run of spaces: "w   out.bin" finds index
    // 4. A path of spaces alone is refused.
    size_t at = text.find_first_not_of(' ', 1);
    if (at == std::string::npos) return set_message(v, "no path after :w", true);
    edit_save(v, text.substr(at));
    return;
  }
  jump(v, text);
}

void jump(View &v, const std::string &text) {
  int64_t target;
  std::string error;
  // A text that does not parse leaves the cursor where it was; an offset out of range still moves,
  // because move_to clamps it.
  if (!parse_jump(text, v.cursor, v.size, &target, &error)) return set_message(v, error, true);
  if (target < 0 || target > last_position(v))
    set_message(v, target < 0 ? "before the start: at offset 0" : "past the end: at the last byte");
  move_to(v, target);
}

void prompt_key(View &v, int key) {
  // The confirmations take a single key, not a typed line, so they come before the line editing
  // below. A key that is not offered as an answer cancels.
  if (v.prompt == Prompt::ConfirmQuit) {
    end_prompt(v);
    if (key == 'y') {
      v.quit = true;
    } else if (key == 'w') {
      if (edit_save(v, "")) v.quit = true;
    } else {
      set_message(v, "not quit: the edits are still staged");
    }
    return;
  }
  if (v.prompt == Prompt::ConfirmReload) {
    end_prompt(v);
    if (key == 'R') return view_reload(v);
    return set_message(v, "not reloaded: the edits are still staged");
  }
  if (key == KEY_ESCAPE || key == ctrl('c')) return end_prompt(v);
  if (key == KEY_BACK || key == ctrl('h')) {
    // Backspace on an empty line closes the prompt.
    if (v.input.empty()) return end_prompt(v);
    // A character typed as UTF-8 goes as a whole.
    while (v.input.size() > 1 && (static_cast<unsigned char>(v.input.back()) & 0xc0) == 0x80)
      v.input.pop_back();
    // Removes the lead byte left by the loop, or a plain one-byte character: for 0xc3 0xa9 the
    // loop drops 0xa9 and this drops 0xc3.
    v.input.pop_back();
    return;
  }
  if (key == KEY_ENTER_ || key == '\n') {
    Prompt p = v.prompt;
    std::string text = v.input;
    // The text is copied out first because this clears it. The prompt must close before the
    // command runs: "q" with staged edits opens ConfirmQuit, which a later end_prompt would wipe
    // out.
    end_prompt(v);
    switch (p) {
      case Prompt::Command: return run_command(v, text);
      case Prompt::Jump: return jump(v, text);
      case Prompt::Search: return search_start(v, text);
      case Prompt::Copy: return copy_out(v, text);
      default: return;
    }
  }
  // Bytes from 0x80 are those of characters typed as UTF-8 (text to search for).
  if ((key >= 0x20 && key < 0x7f) || (key >= 0x80 && key <= 0xff)) v.input += static_cast<char>(key);
}

void begin_prompt(View &v, Prompt p) {
  v.prompt = p;
  v.input.clear();
  v.message.clear();
}

// A key that moves the cursor; false when `key` is none.
bool movement_key(View &v, int key) {
  const int64_t rb = v.layout.row_bytes;
  const int64_t page = rb * v.layout.data_rows;
  bool extend = key == KEY_SHIFT_UP || key == KEY_SHIFT_DOWN || key == KEY_SHIFT_LEFT ||
                key == KEY_SHIFT_RIGHT;
  // The anchor is set before the move, so the selection includes the byte the cursor leaves. Later
  // shifted moves keep the same anchor.
  if (extend && !v.selecting) {
    v.selecting = true;
    v.anchor = v.cursor;
  }
  int64_t c = v.cursor;
  switch (key) {
    case KEY_LEFT_: case KEY_SHIFT_LEFT: c -= 1; break;
    case KEY_RIGHT_: case KEY_SHIFT_RIGHT: c += 1; break;
    // Up and down stay put when there is no such row or it is too short, which keeps the column.
    // With 20 bytes in rows of 16, down from 5 would reach 21 and is ignored.
    case KEY_UP_: case KEY_SHIFT_UP: if (c >= rb) c -= rb; break;
    case KEY_DOWN_: case KEY_SHIFT_DOWN: if (c + rb <= last_position(v)) c += rb; break;
    // Paging shifts top along with the cursor, so the cursor keeps its place on the screen where
    // the file allows it.
    case KEY_PAGE_UP:
      c -= page;
      v.top -= page;
      break;
    case KEY_PAGE_DOWN:
      if (c + page <= last_position(v)) {
        c += page;
        v.top += page;
      } else {
        c = last_position(v);
      }
      break;
    case KEY_HOME_: c -= c % rb; break;
    // May point beyond a short last row; move_to clamps it. With 20 bytes in overwrite mode, 17
    // gives 31 and ends at 19.
    case KEY_END_: c = c - c % rb + rb - 1; break;
    case KEY_FILE_START: case 'g': c = 0; break;
    case KEY_FILE_END: case 'G': c = last_position(v); break;
    default: return false;
  }
  if (v.top < 0) v.top = 0;
  move_to(v, c);
  return true;
}

}  // namespace

// Insert mode allows the position just after the last byte, so that bytes can be appended. An
// empty file gives 0 in both modes.
int64_t last_position(const View &v) {
  if (v.insert_mode) return v.size;
  return v.size > 0 ? v.size - 1 : 0;
}

void set_message(View &v, const std::string &text, bool error) {
  v.message = text;
  v.message_error = error;
}

// Both bounds are inclusive and come out in order whichever way the cursor went from the anchor.
bool selection(const View &v, int64_t *first, int64_t *last) {
  if (!v.selecting) return false;
  *first = std::min(v.anchor, v.cursor);
  *last = std::max(v.anchor, v.cursor);
  // In insert mode the cursor can stand at size, which holds no byte. In an empty file this makes
  // last -1, and the check below reports no selection.
  if (*last >= v.size) *last = v.size - 1;
  return *first <= *last;
}

// Resets nibble as well, so any move makes the next hex digit a high one. The size, insert mode
// and layout must be current, since the clamp and the scrolling depend on them.
void move_to(View &v, int64_t offset) {
  v.cursor = std::clamp<int64_t>(offset, 0, last_position(v));
  v.nibble = 0;
  ensure_visible(v);
}

void relayout(View &v) {
  Layout &l = v.layout;
  l.offset_digits = std::max(8, hex_digits(v.size));
  l.row_bytes = 8;
  // Tries the widest row first; 8 stays when nothing fits. At 80 columns with 8 offset digits, 24
  // bytes need 8 + 2 + 73 + 3 + 24 + 1 = 111 cells, while 16 need 78 and are taken.
  for (int rb : {32, 24, 16, 8}) {
    if (l.offset_digits + 2 + hex_width(rb) + 3 + rb + 1 <= l.width) {
      l.row_bytes = rb;
      break;
    }
  }
  l.hex_x = l.offset_digits + 2;
  l.text_x = l.hex_x + hex_width(l.row_bytes) + 3;  // after "  |"
  l.status_y = std::max(0, l.height - 2);
  l.prompt_y = std::max(0, l.height - 1);
  int rows = l.height - 2;
  l.inspector_y = -1;
  l.inspector_rows = inspector_height(l.width);
  // The inspector is shown only if at least three data rows remain above it; otherwise it stays
  // hidden although show_inspector is set.
  if (v.show_inspector && rows - l.inspector_rows >= 3) {
    rows -= l.inspector_rows;
    l.inspector_y = rows;
  }
  l.data_rows = std::max(1, rows);
  ensure_visible(v);
}

bool view_open(View &v, const std::string &engine_path, const std::string &shown, bool writable,
               std::string *error) {
  // A failed open returns before any field of the view changes, so the caller still has its
  // previous state.
  int rc = writable ? tb_open_rw(engine_path.c_str()) : tb_open(engine_path.c_str());
  if (rc != 0) {
    *error = tb_last_error();
    return false;
  }
  v.engine_path = engine_path;
  v.path = shown;
  v.writable = writable;
  v.size = source_size();
  v.cursor = v.top = 0;
  v.nibble = 0;
  v.selecting = false;
  v.staged.clear();
  v.undo.clear();
  v.redo.clear();
  v.run = TypingRun{};
  v.search = SearchState{};
  // Comes after the size is set, because the width of the offset column depends on it.
  relayout(v);
  return true;
}

void view_reload(View &v) {
  // Saved here because view_open puts both back to 0.
  int64_t cursor = v.cursor, top = v.top;
  std::string error, shown = v.path, name = v.array_name;
  if (!view_open(v, v.engine_path, shown, v.writable, &error))
    return set_message(v, "reload failed: " + error, true);
  v.array_name = name;
  // Restored before move_to, which clamps the cursor to the new size and then scrolls only if that
  // top no longer shows it.
  v.top = top;
  move_to(v, cursor);
  set_message(v, "reloaded " + v.path + ": " + std::to_string(v.size) + " bytes");
}

void view_resize(View &v, int width, int height) {
  v.layout.width = std::max(1, width);
  v.layout.height = std::max(1, height);
  relayout(v);
}

void view_key(View &v, int key) {
  // The typing run ends with this key unless something below sets keep_run again.
  v.keep_run = false;
  // These are not typed keys: a resize or paste notice leaves the run, the message and any prompt
  // alone.
  if (key == KEY_RESIZED || key == KEY_PASTE) {
    v.keep_run = v.run.active;
    return;
  }
  // Between the two digits of a byte, a key that neither moves the cursor
  // nor stages anything (I, v, Esc, an unbound key) leaves the byte's typing
  // run open, so that the second digit completes the byte.
  const bool mid_byte = v.nibble == 1 && v.run.active;
  const int64_t cursor_before = v.cursor;
  const size_t edits_before = v.undo.size() + v.redo.size();
  if (v.prompt != Prompt::None) {
    prompt_key(v, key);
  } else {
    v.message.clear();
    // In a writable text column printable keys are data, so letters such as q or g reach the file;
    // Esc goes back to the hex column, where they are commands.
    bool text_edit = v.column == Column::Text && v.writable && key >= 0x20 && key < 0x7f;
    if (text_edit) {
      edit_char(v, static_cast<uint8_t>(key));
    } else if (v.column == Column::Hex && is_hex_digit(key)) {
      edit_digit(v, digit_value(key));
    } else if (!movement_key(v, key)) {
      switch (key) {
        case KEY_TAB:
          v.column = v.column == Column::Hex ? Column::Text : Column::Hex;
          v.nibble = 0;
          v.keep_run = v.run.active;  // typing may go on in the other column
          break;
        case KEY_ESCAPE:
          v.selecting = false;
          if (v.column == Column::Text) v.column = Column::Hex;
          break;
        case 'v':
          v.selecting = !v.selecting;
          v.anchor = v.cursor;
          break;
        case 'i':
          if (!v.writable) {
            set_message(v, "read-only: open with tbhex view --rw to edit", true);
          } else {
            v.insert_mode = !v.insert_mode;
            // Leaving insert mode can strand the cursor at size; moving to the same offset clamps
            // it to the last byte.
            move_to(v, v.cursor);
          }
          break;
        case 'I':
          v.show_inspector = !v.show_inspector;
          relayout(v);
          break;
        case 'x': case KEY_DELETE: edit_delete(v, false); break;
        case KEY_BACK: case 8:
          // Only insert mode removes the byte before the cursor; in overwrite mode backspace just
          // steps left.
          if (v.insert_mode) edit_delete(v, true);
          else move_to(v, v.cursor - 1);
          break;
        case 'u': edit_undo(v); break;
        case KEY_CTRL_R: edit_redo(v); break;
        case 'w': edit_save(v, ""); break;
        case 'R':
          // Reloading drops staged edits, so it asks first when there are any.
          if (v.modified()) {
            v.prompt = Prompt::ConfirmReload;
            v.input.clear();
          } else {
            view_reload(v);
          }
          break;
        case 'q': ask_quit(v); break;
        case 'n': search_next(v); break;
        case 'N': search_previous(v); break;
        case '/': begin_prompt(v, Prompt::Search); break;
        case ':': begin_prompt(v, Prompt::Command); break;
        case KEY_CTRL_G: begin_prompt(v, Prompt::Jump); break;
        case 'y': begin_prompt(v, Prompt::Copy); break;
        case ctrl('c'): set_message(v, "q quits (asking first when edits are staged), :q! at once"); break;
        default:
          // Reached only in a read-only view, since a writable one has already taken the key as
          // text. Keys bound above still work there.
          if (v.column == Column::Text && key >= 0x20 && key < 0x7f)
            set_message(v, "read-only: open with tbhex view --rw to edit", true);
          break;
      }
    }
  }
  // The run survives only if the byte is still half typed, at the same place, with no edit
  // recorded and no prompt opened.
  if (mid_byte && v.nibble == 1 && v.cursor == cursor_before && v.undo.size() + v.redo.size() == edits_before &&
      v.prompt == Prompt::None)
    v.keep_run = true;
  if (!v.keep_run) v.run.active = false;
}

}  // namespace tbview
