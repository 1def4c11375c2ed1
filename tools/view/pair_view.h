// tbhex view A B: the two files side by side, rows aligned by the engine's
// alignment (tbf_align), the bytes of every change coloured, `]` and `[` to
// the next and previous change. Like the view's model, nothing here talks
// to the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame.h"
#include "tbhex.h"

namespace tbview {

struct PairOp {
  char kind;  // 'c' copy, 'i' insert, 'd' delete, 'r' replace
  int64_t a_off, a_len, b_off, b_len;
  int64_t first_row;  // the op's first screen row
};

struct PairView {
  std::string a_name, b_name;
  tb_file *a = nullptr, *b = nullptr;
  int64_t a_size = 0, b_size = 0;
  std::vector<PairOp> ops;
  std::vector<size_t> changes;  // indices of the ops that are not copies
  std::string totals;           // the status line's account of the alignment
  int64_t rows = 0;             // screen rows of the whole alignment
  int64_t top = 0;              // the first row shown
  int width = 80, height = 24;
  int row_bytes = 16, digits = 8;
  bool text = true, colour = true;
  std::string message;

  PairView() = default;
  PairView(const PairView &) = delete;
  PairView &operator=(const PairView &) = delete;
  ~PairView();
};

// Opens both files and aligns them; false with *error set.
bool pair_open(PairView &v, const std::string &a_path, const std::string &b_path, const std::string &a_shown,
               const std::string &b_shown, std::string *error);
void pair_resize(PairView &v, int width, int height, bool colour);
// One key (keys.h); false to quit.
bool pair_key(PairView &v, int key);
void pair_draw(const PairView &v, Frame &frame);

}  // namespace tbview
