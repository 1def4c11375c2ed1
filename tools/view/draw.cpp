// Drawing the whole screen into a frame: rows of offset, hex and text, the
// inspector pane, the status line and the prompt line.
#include <algorithm>
#include <cstdio>

#include "byte_source.h"
#include "tbhex.h"
#include "view.h"

namespace tbview {

// The tests run in order: the strict > 0x20 keeps space out of S_PRINTABLE, tab to carriage return
// go to S_SPACE, and what is left below 0x80, DEL (0x7f) included, is S_CONTROL.
Style byte_style(uint8_t b) {
  if (b == 0) return S_NULL;
  if (b > 0x20 && b < 0x7f) return S_PRINTABLE;
  if (b == ' ' || (b >= '\t' && b <= '\r')) return S_SPACE;
  if (b < 0x80) return S_CONTROL;
  return S_HIGH;
}

namespace {

const char HEX[] = "0123456789abcdef";

std::string offset_text(int64_t off, int digits) {
  char buf[24];
  snprintf(buf, sizeof buf, "%0*llx", digits, static_cast<unsigned long long>(off));
  return buf;
}

std::string mode_text(const View &v) {
  if (!v.writable) return "read-only";
  return v.insert_mode ? "insert" : "overwrite";
}

std::string status_text(const View &v) {
  char at[80];
  snprintf(at, sizeof at, "at 0x%0*llx (%lld)", v.layout.offset_digits,
           static_cast<unsigned long long>(v.cursor), static_cast<long long>(v.cursor));
  std::string rest = "  size " + std::to_string(v.size) + "  " + at;
  int64_t first, last;
  if (selection(v, &first, &last)) rest += "  sel " + std::to_string(last - first + 1);
  rest += "  edits " + std::to_string(v.edits());
  if (v.modified()) rest += "  modified";
  rest += "  " + mode_text(v);
  const SearchState &s = v.search;
  if (s.active) {
    // The rank is shown only while the cursor is on the current match. current is an index into
    // matches, so total - window_total is added to it: total 12, window_total 5 and current 2 give
    // 12 - 5 + 2 + 1, shown as match 10/12.
    if (s.current >= 0 && static_cast<size_t>(s.current) < s.matches.size() &&
        s.matches[static_cast<size_t>(s.current)] == v.cursor)
      rest += "  match " + std::to_string(s.total - s.window_total + s.current + 1) + "/" +
              std::to_string(s.total);
    else
      rest += "  matches " + std::to_string(s.total);
  }
  std::string path = v.path;
  // The path gets what the other fields leave, less one column for the leading space. Comparing
  // first keeps the unsigned subtraction from wrapping. Width 80 with 60 characters in rest leaves
  // 19, so a 30-character path becomes "..." and its last 16.
  size_t room = static_cast<size_t>(std::max(0, v.layout.width - 1)) > rest.size()
                    ? static_cast<size_t>(v.layout.width - 1) - rest.size()
                    : 0;
  if (path.size() > room) path = room > 3 ? "..." + path.substr(path.size() - (room - 3)) : "";
  return " " + path + rest;
}

std::string prompt_label(const View &v) {
  switch (v.prompt) {
    case Prompt::Command: return ":";
    case Prompt::Jump: return "jump to: ";
    case Prompt::Search: return "/";
    case Prompt::Copy: return "copy (FORMAT | PATH | FORMAT > PATH; formats raw hex c python base64 binary): ";
    case Prompt::ConfirmQuit:
      return std::to_string(v.edits()) +
             " edits not saved: y quits without saving, w saves and quits, any other key stays";
    case Prompt::ConfirmReload:
      return std::to_string(v.edits()) + " edits not saved: R drops them and reloads, any other key stays";
    case Prompt::None: break;
  }
  return "";
}

const char HINT[] = "q quit  w save  / search  n N next/prev  : jump  Tab hex/text  v select  i insert  "
                    "u undo  I inspector";

}  // namespace

// The order of drawing matters: a failed read sets v.message, which the prompt line, drawn last,
// shows in this same frame, and an open prompt takes over the cursor position set by the rows.
void view_draw(View &v, Frame &f) {
  const Layout &l = v.layout;
  f.reset(l.width, l.height);
  const int rb = l.row_bytes;
  const int64_t span = static_cast<int64_t>(rb) * l.data_rows;

  // The bytes on screen.
  static thread_local std::vector<uint8_t> buf;
  // buf is kept between frames and can hold old bytes past have, so the loop below tests off
  // against v.top + have before using it.
  buf.resize(static_cast<size_t>(span));
  const int64_t want = v.top < v.size ? std::min(span, v.size - v.top) : 0;
  int64_t have = want > 0 ? source_read(v.top, buf.data(), want) : 0;
  if (have < 0) {
    // The engine refuses a read that reaches past what the file still holds
    // (it shrank on disk, say): the longest read it takes is shown, with why.
    std::string why = tb_last_error();
    // Halving relies on shorter reads working whenever a longer one does. With want 512 and 100
    // bytes left it tries 256, 128, 64, 96 and so on, until low is 100 and high 101.
    int64_t low = 0, high = want;  // reads of `low` bytes work, of `high` fail
    while (high - low > 1) {
      int64_t mid = low + (high - low) / 2;
      (source_read(v.top, buf.data(), mid) == mid ? low : high) = mid;
    }
    // The last probe may have failed, so the longest good length is read again to fill buf.
    have = low > 0 ? source_read(v.top, buf.data(), low) : 0;
    if (have < 0) have = 0;
    v.message = why + " - R reloads it";
    v.message_error = true;
  }

  // First above last is an empty range, which no offset falls in.
  int64_t sel_first = -1, sel_last = -2;
  selection(v, &sel_first, &sel_last);
  const auto &ranges = v.staged.ranges();
  // ri only moves forward as off grows, so the staged ranges are walked once per frame, not
  // searched for each byte.
  size_t ri = v.staged.first_ending_after(v.top);
  const bool hex_active = v.column == Column::Hex;

  for (int r = 0; r < l.data_rows && r < l.height; ++r) {
    int64_t row = v.top + static_cast<int64_t>(r) * rb;
    bool cursor_row = v.cursor >= row && v.cursor < row + rb;
    // The cursor's row is drawn even without bytes: when the file exactly fills its last row, the
    // append position starts a new one.
    if (row >= v.top + have && !cursor_row) break;
    f.put(0, r, offset_text(row, l.offset_digits), S_OFFSET);
    f.put(l.text_x - 1, r, "|", S_PLAIN);
    f.put(l.text_x + rb, r, "|", S_PLAIN);
    for (int j = 0; j < rb; ++j) {
      int64_t off = row + j;
      // Two digits and a space per byte, with one more column before each further group of eight:
      // byte 8 starts at hex_x + 25.
      int hx = l.hex_x + j * 3 + j / 8;
      int tx = l.text_x + j;
      if (hx + 1 >= f.width) break;
      uint8_t flags = 0;
      if (off == v.cursor) flags |= F_CURSOR;
      if (off < v.top + have) {
        uint8_t b = buf[static_cast<size_t>(off - v.top)];
        while (ri < ranges.size() && ranges[ri].second <= off) ++ri;
        if (ri < ranges.size() && ranges[ri].first <= off) flags |= F_STAGED;
        if (off >= sel_first && off <= sel_last) flags |= F_SELECTED;
        uint8_t style = byte_style(b);
        uint8_t hex_flags = flags, text_flags = flags;
        // The active column gets the cursor mark and the other its shadow.
        if (flags & F_CURSOR) {
          hex_flags = static_cast<uint8_t>((flags & ~F_CURSOR) | (hex_active ? F_CURSOR : F_SHADOW));
          text_flags = static_cast<uint8_t>((flags & ~F_CURSOR) | (hex_active ? F_SHADOW : F_CURSOR));
        }
        f.at(hx, r) = Cell{HEX[b >> 4], style, hex_flags};
        f.at(hx + 1, r) = Cell{HEX[b & 15], style, hex_flags};
        if (tx < f.width) f.at(tx, r) = Cell{b >= 0x20 && b < 0x7f ? static_cast<char>(b) : '.', style, text_flags};
      } else if (off == v.cursor) {
        // The append position past the last byte, in insert mode.
        f.at(hx, r) = Cell{' ', S_PLAIN, hex_active ? F_CURSOR : F_SHADOW};
        f.at(hx + 1, r) = Cell{' ', S_PLAIN, hex_active ? F_CURSOR : F_SHADOW};
        if (tx < f.width) f.at(tx, r) = Cell{' ', S_PLAIN, hex_active ? F_SHADOW : F_CURSOR};
      }
      if (off == v.cursor) {
        f.cursor_y = r;
        f.cursor_x = hex_active ? hx + v.nibble : std::min(tx, f.width - 1);
      }
    }
  }

  if (l.inspector_y >= 0) {
    std::vector<std::string> lines = inspector_lines(v.cursor, l.width);
    for (int i = 0; i < l.inspector_rows && i < static_cast<int>(lines.size()); ++i)
      f.put(0, l.inspector_y + i, lines[static_cast<size_t>(i)], S_LABEL);
  }

  if (l.height >= 2) {
    std::string status = status_text(v);
    // Padding carries the status style across the full width; longer text is cut.
    status.resize(static_cast<size_t>(l.width), ' ');
    f.put(0, l.status_y, status, S_STATUS);
  }
  if (v.prompt != Prompt::None) {
    std::string text = prompt_label(v) + v.input;
    f.put(0, l.prompt_y, text);
    f.cursor_x = std::min(static_cast<int>(text.size()), l.width - 1);
    f.cursor_y = l.prompt_y;
  } else if (!v.message.empty()) {
    f.put(0, l.prompt_y, v.message, v.message_error ? S_ERROR : S_PLAIN);
  } else {
    f.put(0, l.prompt_y, HINT, S_LABEL);
  }
}

}  // namespace tbview
