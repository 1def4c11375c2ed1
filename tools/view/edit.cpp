// Editing through the engine's journal: typed bytes, insertions, deletions,
// undo and redo, saving. Each engine edit has a snapshot of the view's record
// of touched ranges from before it, so undo and redo restore the colouring
// exactly.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "byte_source.h"
#include "tbhex.h"
#include "view.h"

namespace tbview {

namespace {

const char READ_ONLY[] = "read-only: open with tbhex view --rw to edit";

bool may_edit(View &v) {
  if (v.writable) return true;
  set_message(v, READ_ONLY, true);
  return false;
}

void engine_error(View &v, const char *what) {
  std::string err = tb_last_error();
  if (tb_last_error_code() == TB_ERR_LIMIT)
    set_message(v, "1000 edits are staged, the most the engine keeps: w saves them, u takes one back", true);
  else
    set_message(v, std::string(what) + ": " + err, true);
}

int stage(EditOp op, int64_t at, const std::vector<uint8_t> &bytes, int64_t len) {
  switch (op) {
    case EditOp::Write: return tb_write_bytes(at, bytes.data(), bytes.size());
    case EditOp::Insert: return tb_insert_bytes(at, bytes.data(), bytes.size());
    case EditOp::Delete: return tb_delete(at, len);
  }
  return -1;
}

void record(View &v, EditOp op, int64_t at, int64_t len) {
  switch (op) {
    case EditOp::Write: v.staged.wrote(at, std::min(len, v.size - at)); break;
    case EditOp::Insert: v.staged.inserted(at, len); break;
    case EditOp::Delete: v.staged.deleted(at, std::min(len, v.size - at)); break;
  }
}

void size_changed(View &v) {
  v.size = source_size();
  relayout(v);  // the offset column may need another digit
}

// The stored matches are of the file before an edit: n and N search again.
void end_search(View &v) { v.search.active = false; }

bool stage_new(View &v, EditOp op, int64_t at, const std::vector<uint8_t> &bytes, int64_t len) {
  if (stage(op, at, bytes, len) != 0) {
    engine_error(v, "edit refused");
    return false;
  }
  end_search(v);
  v.undo.push_back(EditStep{v.staged, at});
  v.redo.clear();
  record(v, op, at, len);
  size_changed(v);
  return true;
}

// Stages the typing run again, one byte longer or with its last byte changed,
// in place of the engine's last edit.
bool restage_run(View &v) {
  TypingRun &r = v.run;
  if (tb_undo() != 0) {
    engine_error(v, "edit refused");
    return false;
  }
  if (stage(r.op, r.start, r.bytes, 0) != 0) {
    engine_error(v, "edit refused");
    tb_redo();
    return false;
  }
  end_search(v);
  v.staged = v.undo.back().ranges;
  record(v, r.op, r.start, static_cast<int64_t>(r.bytes.size()));
  size_changed(v);
  return true;
}

// Puts `byte` at the cursor as part of the current typing run when it extends
// it, else as a new edit. `replace_last` changes the run's last byte instead.
bool type_byte(View &v, EditOp op, uint8_t byte, bool replace_last) {
  TypingRun &r = v.run;
  const int64_t c = v.cursor;
  const int64_t len = static_cast<int64_t>(r.bytes.size());
  bool ok;
  if (r.active && r.op == op && op == EditOp::Write && c >= r.start && c <= r.start + len) {
    std::vector<uint8_t> old = r.bytes;
    if (c == r.start + len) r.bytes.push_back(byte);
    else r.bytes[static_cast<size_t>(c - r.start)] = byte;
    ok = restage_run(v);
    if (!ok) r.bytes = old;
  } else if (r.active && r.op == op && op == EditOp::Insert &&
             (replace_last ? c == r.start + len - 1 : c == r.start + len)) {
    std::vector<uint8_t> old = r.bytes;
    if (replace_last) r.bytes.back() = byte;
    else r.bytes.push_back(byte);
    ok = restage_run(v);
    if (!ok) r.bytes = old;
  } else {
    ok = stage_new(v, op, c, {byte}, 1);
    if (ok) r = TypingRun{true, op, c, {byte}};
  }
  v.keep_run = ok;
  return ok;
}

}  // namespace

void edit_digit(View &v, int digit) {
  if (!may_edit(v)) return;
  const int64_t c = v.cursor;
  if (v.insert_mode) {
    if (v.nibble == 1) {
      uint8_t b = 0;
      source_read(c, &b, 1);
      const TypingRun &r = v.run;
      // The second digit completes the byte the first one inserted: within
      // the typing run when it is still open, else as an overwrite of it.
      bool in_run = r.active && r.op == EditOp::Insert && !r.bytes.empty() &&
                    c == r.start + static_cast<int64_t>(r.bytes.size()) - 1;
      if (type_byte(v, in_run ? EditOp::Insert : EditOp::Write, static_cast<uint8_t>((b & 0xf0) | digit),
                    in_run)) {
        move_to(v, c + 1);
        v.keep_run = true;
      }
    } else if (type_byte(v, EditOp::Insert, static_cast<uint8_t>(digit << 4), false)) {
      v.nibble = 1;
    }
    return;
  }
  if (c >= v.size) {
    set_message(v, "at the end: i switches to insert mode to append", true);
    return;
  }
  uint8_t old = 0;
  if (source_read(c, &old, 1) != 1) return engine_error(v, "read failed");
  uint8_t b = v.nibble == 0 ? static_cast<uint8_t>((digit << 4) | (old & 0x0f))
                            : static_cast<uint8_t>((old & 0xf0) | digit);
  int nibble = v.nibble;
  if (!type_byte(v, EditOp::Write, b, false)) return;
  if (nibble == 0) {
    v.nibble = 1;
  } else {
    move_to(v, c + 1);
    v.keep_run = true;
  }
}

void edit_char(View &v, uint8_t byte) {
  if (!may_edit(v)) return;
  const int64_t c = v.cursor;
  if (!v.insert_mode && c >= v.size) {
    set_message(v, "at the end: i switches to insert mode to append", true);
    return;
  }
  if (!type_byte(v, v.insert_mode ? EditOp::Insert : EditOp::Write, byte, false)) return;
  move_to(v, c + 1);
  v.keep_run = true;
}

void edit_paste(View &v, const std::vector<uint8_t> &bytes) {
  if (!may_edit(v)) return;
  const int64_t c = v.cursor;
  const int64_t n = static_cast<int64_t>(bytes.size());
  EditOp op = v.insert_mode ? EditOp::Insert : EditOp::Write;
  // An overwrite never lengthens the file: a paste that would is refused
  // whole rather than cut.
  if (op == EditOp::Write && n > v.size - c)
    return set_message(v, "paste refused: its " + std::to_string(n) + " bytes run past the end (" +
                              std::to_string(v.size - c) + " bytes from the cursor; i inserts)", true);
  if (!stage_new(v, op, c, bytes, n)) return;
  v.selecting = false;
  move_to(v, c + n);
  set_message(v, std::string("pasted ") + std::to_string(n) + (n == 1 ? " byte" : " bytes") +
                     (op == EditOp::Insert ? " (inserted)" : ""));
}

void edit_delete(View &v, bool backwards) {
  if (!may_edit(v)) return;
  int64_t first, last, at, len;
  if (selection(v, &first, &last)) {
    at = first;
    len = last - first + 1;
  } else if (backwards) {
    if (v.cursor == 0) return;
    at = v.cursor - 1;
    len = 1;
  } else {
    if (v.cursor >= v.size) return set_message(v, "nothing to delete at the end", true);
    at = v.cursor;
    len = 1;
  }
  if (!stage_new(v, EditOp::Delete, at, {}, len)) return;
  v.selecting = false;
  move_to(v, at);
}

namespace {

// Undo or redo: the engine takes the step, and the view's record goes back to
// the ranges from the other side of that edit.
void step(View &v, std::vector<EditStep> &from, std::vector<EditStep> &to, int (*engine)(),
          const char *none, const char *done) {
  if (!may_edit(v)) return;
  if (from.empty() || engine() != 0) {
    set_message(v, from.empty() ? none : tb_last_error(), true);
    return;
  }
  end_search(v);
  EditStep s = std::move(from.back());
  from.pop_back();
  to.push_back(EditStep{std::move(v.staged), s.at});
  v.staged = std::move(s.ranges);
  size_changed(v);
  move_to(v, s.at);
  set_message(v, std::string(done) + ": " + std::to_string(v.edits()) + " edits staged");
}

}  // namespace

void edit_undo(View &v) { step(v, v.undo, v.redo, tb_undo, "nothing to undo", "undone"); }

void edit_redo(View &v) { step(v, v.redo, v.undo, tb_redo, "nothing to redo", "redone"); }

bool edit_save(View &v, const std::string &path) {
  if (path.empty()) {
    if (!v.writable) {
      set_message(v, "read-only: nothing to save (tbhex view --rw to edit)", true);
      return false;
    }
    if (!v.modified()) {
      set_message(v, "no staged edits to save");
      return true;
    }
    if (v.busy) v.busy("saving " + v.path + "...");
    int edits = v.edits();
    if (tb_save(nullptr) != 0) {
      set_message(v, std::string("save failed: ") + tb_last_error() + " (the edits are still staged)", true);
      return false;
    }
    v.staged.clear();
    v.undo.clear();
    v.redo.clear();
    v.search.active = false;  // its offsets were of the file before the save
    size_changed(v);
    move_to(v, v.cursor);
    set_message(v, "saved " + v.path + ": " + std::to_string(v.size) + " bytes, " +
                       std::to_string(edits) + " edits");
    return true;
  }
  if (v.busy) v.busy("saving to " + path + "...");
  int edits = v.edits();
  if (tb_save(path.c_str()) != 0) {
    set_message(v, std::string("save failed: ") + tb_last_error() + " (the edits are still staged)", true);
    return false;
  }
  // The engine has dropped the journal and keeps the file as it was opened.
  // A saved regular file is opened in its place, so that the screen goes on
  // showing what was saved; anything else leaves the old file open.
  struct stat st;
  int64_t cursor = v.cursor, top = v.top;
  std::string message = "saved to " + path + ": " + std::to_string(v.size) + " bytes, " +
                        std::to_string(edits) + " edits";
  std::string error;
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      view_open(v, path, path, v.writable, &error)) {
    v.array_name = path;
    message += "; now viewing " + path;
  } else {
    std::string shown = v.path;
    if (!view_open(v, v.engine_path, shown, v.writable, &error)) {
      set_message(v, message + "; reopening failed: " + error, true);
      return true;
    }
    message += "; " + shown + " has no staged edits now";
  }
  v.top = top;
  move_to(v, cursor);
  set_message(v, message);
  return true;
}

}  // namespace tbview
