// Keys as the view's update function reads them: characters and control codes
// as themselves, other keys from KEY_BASE up. The terminal layer translates
// what the terminal library reports.
#pragma once

namespace tbview {

enum Key : int {
  KEY_CTRL_G = 7,
  KEY_TAB = 9,
  KEY_ENTER_ = 13,
  KEY_CTRL_R = 18,
  KEY_ESCAPE = 27,
  KEY_BACK = 127,
  KEY_BASE = 0x10000,
  KEY_UP_,
  KEY_DOWN_,
  KEY_LEFT_,
  KEY_RIGHT_,
  KEY_SHIFT_UP,
  KEY_SHIFT_DOWN,
  KEY_SHIFT_LEFT,
  KEY_SHIFT_RIGHT,
  KEY_PAGE_UP,
  KEY_PAGE_DOWN,
  KEY_HOME_,
  KEY_END_,
  KEY_FILE_START,  // Ctrl-Home
  KEY_FILE_END,    // Ctrl-End
  KEY_DELETE,
  KEY_RESIZED,
  KEY_IGNORED,     // an escape sequence of no key the view knows: nothing happens
  KEY_PASTE,       // the terminal's opening paste bracket: the terminal layer reads
                   // the text up to the closing one and gives it to view_paste
};

constexpr int ctrl(char c) { return c & 0x1f; }

}  // namespace tbview
