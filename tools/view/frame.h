// A drawn screen: one cell per character position with a style, which the
// terminal layer turns into the terminal library's attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tbview {

// The class of a cell; the byte classes follow the tool's dump colours.
enum Style : uint8_t {
  S_PLAIN,
  S_OFFSET,
  S_NULL,        // 00
  S_PRINTABLE,   // 0x21..0x7e
  S_SPACE,       // blanks: space, \t \n \v \f \r
  S_CONTROL,     // other ASCII
  S_HIGH,        // 0x80..0xff
  S_STATUS,
  S_ERROR,
  S_LABEL,
  S_REMOVED,     // bytes of the first file that a change replaces (view A B)
  S_ADDED,       // bytes of the second file that a change puts in
  S_STYLE_COUNT,
};
// Flags over a style.
enum : uint8_t {
  F_CURSOR = 1,     // the cursor in the active column
  F_SHADOW = 2,     // the cursor's byte in the other column
  F_SELECTED = 4,
  F_STAGED = 8,     // a byte the staged edits touched
};

struct Cell {
  char ch = ' ';
  uint8_t style = S_PLAIN;
  uint8_t flags = 0;
  bool operator==(const Cell &) const = default;
};

struct Frame {
  int width = 0, height = 0;
  std::vector<Cell> cells;
  // The cursor's screen position, for the terminal's own cursor.
  int cursor_x = 0, cursor_y = 0;

  void reset(int w, int h) {
    width = w;
    height = h;
    cells.assign(static_cast<size_t>(w) * static_cast<size_t>(h), Cell{});
  }
  Cell &at(int x, int y) { return cells[static_cast<size_t>(y) * width + x]; }
  const Cell &at(int x, int y) const { return cells[static_cast<size_t>(y) * width + x]; }
  // Writes `text` from column x of row y, cut at the right edge; returns the column after it.
  int put(int x, int y, const std::string &text, uint8_t style = S_PLAIN) {
    for (char c : text) {
      if (x >= width) break;
      if (x >= 0) at(x, y) = Cell{c, style, 0};
      ++x;
    }
    return x;
  }
  std::string row_text(int y) const {
    std::string s;
    for (int x = 0; x < width; ++x) s += at(x, y).ch;
    return s;
  }
};

Style byte_style(uint8_t b);

}  // namespace tbview
