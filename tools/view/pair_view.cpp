/*
 * Lays the alignment of two files out as screen rows and draws those from v.top down. pair_open
 * loads the ops, then pair_resize must run before keys or drawing, because it chooses the row
 * layout and gives each op its first_row. An op takes as many rows as its longer side needs, which
 * keeps row k of both sides level. pair_key only moves top and sets the message, and pair_draw
 * leaves the view unchanged. The view keeps no file bytes: draw_side reads them for each row it
 * draws.
 */
#include "pair_view.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "keys.h"

namespace tbview {

namespace {

// A page of the engine's operations: [{"kind":"copy","offset":"0x...","len":N,...}, ...],
// keys in a fixed order.
bool parse_page(const char *p, std::vector<PairOp> &ops) {
  while (*p == '[' || *p == ',' || *p == ' ') ++p;
  while (*p == '{') {
    char kind[16];
    unsigned long long a_off, b_off;
    long long a_len, b_len;
    int used = 0;
    // The count that sscanf returns leaves out %n, so used == 0 is what shows that the text after
    // the last number, the closing brace, did not match.
    if (std::sscanf(p,
                    "{\"kind\":\"%15[a-z]\",\"offset\":\"0x%llx\",\"len\":%lld,\"other_offset\":\"0x%llx\","
                    "\"other_len\":%lld}%n",
                    kind, &a_off, &a_len, &b_off, &b_len, &used) != 5 || used == 0)
      return false;
    ops.push_back(PairOp{std::strcmp(kind, "delete") == 0 ? 'd' : kind[0], static_cast<int64_t>(a_off), a_len,
                         static_cast<int64_t>(b_off), b_len, 0});
    p += used;
    while (*p == ',' || *p == ' ') ++p;
  }
  return *p == ']';
}

std::string last_error() { return tb_last_error(); }

// v must not be negative, as shifting a negative number right never reaches zero. 0 takes one
// digit, 0x100000000 takes nine.
int hex_digits(int64_t v) {
  int n = 1;
  while (v >>= 4) ++n;
  return n;
}

}  // namespace

PairView::~PairView() {
  tbf_close(a);
  tbf_close(b);
}

bool pair_open(PairView &v, const std::string &a_path, const std::string &b_path, const std::string &a_shown,
               const std::string &b_shown, std::string *error) {
  v.a_name = a_shown;
  v.b_name = b_shown;
  v.a = tbf_open(a_path.c_str(), 0);
  // The comma operator stores the text and then returns false. A file already opened stays in v
  // for the destructor to close.
  if (v.a == nullptr) return *error = last_error(), false;
  v.b = tbf_open(b_path.c_str(), 0);
  if (v.b == nullptr) return *error = last_error(), false;
  if (tbf_align(v.a, b_path.c_str()) != 0) return *error = last_error(), false;
  const int64_t count = tbf_align_count(v.a);
  // The alignment belongs to the handle v.a and is fetched in pages of 1000 ops. Two identical
  // calls in a row would append the same ops twice.
  for (int64_t first = 0; first < count; first += 1000)
    if (!parse_page(tbf_align_json(v.a, first, 1000), v.ops)) return *error = "unreadable alignment: " + last_error(), false;
  for (size_t i = 0; i < v.ops.size(); ++i)
    if (v.ops[i].kind != 'c') v.changes.push_back(i);
  v.a_size = tbf_file_size(v.a);
  v.b_size = tbf_file_size(v.b);
  // Zeroed first because sscanf leaves a count alone when the text stops matching before it.
  long long copied = 0, inserted = 0, deleted = 0, replaced = 0, replaced_by = 0;
  std::sscanf(tbf_align_totals_json(v.a),
              "{\"size\":%*d,\"other_size\":%*d,\"count\":%*d,\"copied\":%lld,\"inserted\":%lld,\"deleted\":%lld,"
              "\"replaced\":%lld,\"replaced_by\":%lld}",
              &copied, &inserted, &deleted, &replaced, &replaced_by);
  char line[200];
  std::snprintf(line, sizeof line, "copied %lld  inserted %lld  deleted %lld  replaced %lld by %lld", copied,
                inserted, deleted, replaced, replaced_by);
  v.totals = line;
  v.digits = std::max(8, hex_digits(std::max(v.a_size, v.b_size)));
  return true;
}

namespace {

// The width of one side: offset, two blanks, the hex bytes, and the text
// between bars when shown.
int side_width(const PairView &v, int row_bytes, bool text) {
  // With 8 digits and 16 bytes this is 8 + 2 + 47 = 57, and 77 with text: the 4 is two blanks and
  // two bars. draw_side places its columns by the same sums, so change both together.
  return v.digits + 2 + 3 * row_bytes - 1 + (text ? 4 + row_bytes : 0);
}

constexpr int kMiddle = 5;  // " ~~ " between the sides, with a blank

// The names and the status line take two rows. At least 1, so that a page key still moves.
int data_rows(const PairView &v) { return std::max(1, v.height - 2); }

int64_t last_top(const PairView &v) { return std::max<int64_t>(0, v.rows - data_rows(v)); }

// Needs at least one op and a row of 0 or more. upper_bound finds the first op that starts after
// the row, and the one before it holds the row: with first rows 0, 3 and 4, row 3 gives op 1.
size_t op_at_row(const PairView &v, int64_t row) {
  auto it = std::upper_bound(v.ops.begin(), v.ops.end(), row,
                             [](int64_t r, const PairOp &op) { return r < op.first_row; });
  return static_cast<size_t>(it - v.ops.begin()) - 1;
}

void scroll_to(PairView &v, int64_t row) { v.top = std::clamp<int64_t>(row, 0, last_top(v)); }

}  // namespace

void pair_resize(PairView &v, int width, int height, bool colour) {
  // Taken before the loop below renumbers first_row. On the first call rows is still 0 and no op
  // has its row yet, so the view starts at offset 0.
  const int64_t at = v.ops.empty() || v.rows == 0 ? 0 : v.ops[op_at_row(v, v.top)].a_off;
  v.width = width;
  v.height = height;
  v.colour = colour;
  // The widest layout that fits: 16 bytes a row with their text, then
  // without it, then 8 bytes a row.
  v.row_bytes = 8;
  // These defaults stay when none of the three layouts fits. With 8 digits those need 159, 119 and
  // 95 columns; the fallback takes 71.
  v.text = false;
  for (auto [bytes, text] : {std::pair{16, true}, {16, false}, {8, true}}) {
    if (2 * side_width(v, bytes, text) + kMiddle <= width) {
      v.row_bytes = bytes;
      v.text = text;
      break;
    }
  }
  v.rows = 0;
  for (PairOp &op : v.ops) {
    op.first_row = v.rows;
    // Rounds up: 20 bytes against 5 at 16 a row take (20 + 15) / 16 = 2 rows. The minimum of 1
    // keeps first_row strictly rising, which the search in op_at_row relies on.
    v.rows += std::max<int64_t>(1, (std::max(op.a_len, op.b_len) + v.row_bytes - 1) / v.row_bytes);
  }
  // Keep the same place of A in view.
  int64_t top = 0;
  for (const PairOp &op : v.ops)
    if (op.a_off <= at) top = op.first_row;
  // Comes last, since the clamp uses the new height and row count.
  scroll_to(v, top);
}

bool pair_key(PairView &v, int key) {
  // A message therefore lasts until the next key.
  v.message.clear();
  const int page = data_rows(v);
  switch (key) {
    case 'q':
    case KEY_ESCAPE:
      return false;
    case KEY_UP_:
    case 'k':
      scroll_to(v, v.top - 1);
      break;
    case KEY_DOWN_:
    case 'j':
      scroll_to(v, v.top + 1);
      break;
    case KEY_PAGE_UP:
      scroll_to(v, v.top - page);
      break;
    case KEY_PAGE_DOWN:
    case ' ':
      scroll_to(v, v.top + page);
      break;
    case KEY_HOME_:
    case KEY_FILE_START:
    case 'g':
      scroll_to(v, 0);
      break;
    case KEY_END_:
    case KEY_FILE_END:
    case 'G':
      scroll_to(v, last_top(v));
      break;
    case ']': {
      // The first change that starts below the top row.
      auto it = std::find_if(v.changes.begin(), v.changes.end(),
                             [&](size_t i) { return v.ops[i].first_row > v.top; });
      // scroll_to may stop short of the change: with a last top of 78 and a change at row 95 the
      // view halts at 78. The next press moves nothing, and that is what brings the message.
      const int64_t before = v.top;
      if (it != v.changes.end()) scroll_to(v, v.ops[*it].first_row);
      if (v.top == before) v.message = "no more differences below";
      break;
    }
    case '[': {
      // Searches from the last change backwards. From the middle of a long change this finds the
      // start of that same change.
      auto it = std::find_if(v.changes.rbegin(), v.changes.rend(),
                             [&](size_t i) { return v.ops[i].first_row < v.top; });
      if (it == v.changes.rend())
        v.message = "no more differences above";
      else
        scroll_to(v, v.ops[*it].first_row);
      break;
    }
    default:
      break;
  }
  return true;
}

namespace {

// One side of row `k` of `op`: offset, hex, text; blank where the side has
// no bytes in that row.
void draw_side(const PairView &v, Frame &f, int x, int y, tb_file *file, int64_t off, int64_t len, int64_t k,
               bool changed, uint8_t tone) {
  const int64_t from = k * v.row_bytes;
  // The shorter side runs out here: with 20 bytes against 5 at 16 a row, row 1 shows 4 bytes on
  // the first side and nothing on the second.
  if (from >= len) return;
  const int n = static_cast<int>(std::min<int64_t>(v.row_bytes, len - from));
  // Holds the widest row that pair_resize chooses; a wider layout needs a larger buffer.
  uint8_t bytes[16];
  if (tbf_read(file, off + from, bytes, n) != n) {
    std::string why = last_error();
    why.insert(why.begin(), '(');
    why.push_back(')');
    f.put(x, y, why, S_ERROR);
    return;
  }
  char digits[24];
  std::snprintf(digits, sizeof digits, "%0*" PRIx64, v.digits, static_cast<uint64_t>(off + from));
  f.put(x, y, digits, S_OFFSET);
  const int hex_x = x + v.digits + 2, text_x = hex_x + 3 * v.row_bytes + 1;
  for (int i = 0; i < n; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    const uint8_t style = changed ? tone : static_cast<uint8_t>(byte_style(bytes[i]));
    f.put(hex_x + 3 * i, y, pair, style);
    if (v.text) {
      const char c = bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
      f.put(text_x + 1 + i, y, std::string(1, c), style);
    }
  }
  if (v.text) {
    f.put(text_x, y, "|");
    // The closing bar follows the last byte, so a short row ends early.
    f.put(text_x + 1 + n, y, "|");
  }
}

}  // namespace

void pair_draw(const PairView &v, Frame &f) {
  f.reset(v.width, v.height);
  const int side = side_width(v, v.row_bytes, v.text);
  const int b_x = side + kMiddle;
  f.put(0, 0, v.a_name, S_LABEL);
  f.put(b_x, 0, v.b_name, S_LABEL);
  const int rows = data_rows(v);
  // Searched once; the loop then only steps i forward as the rows go down.
  size_t i = v.ops.empty() ? 0 : op_at_row(v, v.top);
  for (int y = 0; y < rows && i < v.ops.size(); ++y) {
    const int64_t row = v.top + y;
    while (i + 1 < v.ops.size() && v.ops[i + 1].first_row <= row) ++i;
    const PairOp &op = v.ops[i];
    const int64_t k = row - op.first_row;
    const bool changed = op.kind != 'c';
    draw_side(v, f, 0, 1 + y, v.a, op.a_off, op.a_len, k, changed, S_REMOVED);
    static const char *marks[] = {"    ", " ++ ", " -- ", " ~~ "};
    const char *mark = marks[op.kind == 'c' ? 0 : op.kind == 'i' ? 1 : op.kind == 'd' ? 2 : 3];
    f.put(side, 1 + y, mark, changed ? S_LABEL : S_PLAIN);
    draw_side(v, f, b_x, 1 + y, v.b, op.b_off, op.b_len, k, changed, S_ADDED);
  }
  // The status line: where the top row is, in both files and among the changes.
  std::string where;
  if (!v.ops.empty()) {
    const PairOp &op = v.ops[op_at_row(v, v.top)];
    const int64_t k = v.top - op.first_row;
    // Counts the changes before the top op, and the top op is added if it is a change itself. With
    // changes at ops 1 and 3, op 2 shows "1 of 2" and op 3 "2 of 2".
    const auto before = std::lower_bound(v.changes.begin(), v.changes.end(), op_at_row(v, v.top)) - v.changes.begin();
    char buf[160];
    std::snprintf(buf, sizeof buf, "at 0x%" PRIx64 " / 0x%" PRIx64 "  difference %lld of %zu",
                  static_cast<uint64_t>(op.a_off + std::min(op.a_len, k * v.row_bytes)),
                  static_cast<uint64_t>(op.b_off + std::min(op.b_len, k * v.row_bytes)),
                  static_cast<long long>(before + (op.kind != 'c' ? 1 : 0)), v.changes.size());
    where = buf;
  }
  std::string status;
  if (!v.message.empty()) status.append(" ").append(v.message).append("  |");
  status.append(" ").append(where).append("  ").append(v.totals).append("  ] next  [ previous  q quit");
  // Pads or cuts to the full width, so the status style covers the whole row.
  status.resize(static_cast<size_t>(v.width), ' ');
  f.put(0, v.height - 1, status, S_STATUS);
  f.cursor_x = 0;
  f.cursor_y = v.height - 1;
}

}  // namespace tbview
