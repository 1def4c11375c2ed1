// Searching with n and N over the engine's forward search, which stores
// the first 10000 matches from where it starts: when the cursor leaves the
// stored window the view searches again, forward from the cursor for n and
// from an earlier start for N.
#include <algorithm>
#include <climits>

#include "tbhex.h"
#include "view.h"

namespace tbview {

namespace {

std::string hex_offset(int64_t off) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(off));
  return buf;
}

// Runs the engine's search from `from` and takes its table as the window.
bool research(View &v, int64_t from, const std::string &what) {
  SearchState &s = v.search;
  const std::string label = what + " for " + s.shown + " from " + hex_offset(from) + "...";
  // The pass may run on another thread: it reads its own error text there.
  // With edits staged the logical file is searched, as the screen shows it.
  const int flags = v.modified() ? TB_SEARCH_LOGICAL : 0;
  auto pass = [&s, from, flags](std::string *error) {
    if (tb_search_ex(s.mode.c_str(), s.pattern.c_str(), from, flags) == 0) return true;
    *error = tb_last_error();
    return false;
  };
  std::string error;
  bool cancelled = false, ok;
  if (v.run_pass) {
    ok = v.run_pass(label, pass, &error, &cancelled);
  } else {
    if (v.busy) v.busy(label);
    ok = pass(&error);
  }
  if (cancelled) {
    // The table went with the cancelled pass: n and N search again.
    s.active = false;
    set_message(v, "search cancelled: n or N searches again", true);
    return false;
  }
  if (!ok) {
    // A word typed bare was meant as text, most likely.
    bool word = s.mode == "hex" && s.pattern.find_first_not_of("0123456789abcdefABCDEF?\t ,:") != std::string::npos;
    if (word) error += " - text goes in quotes: /\"" + s.pattern + "\"";
    set_message(v, error, true);
    s.active = false;
    return false;
  }
  s.window_start = from;
  s.window_total = tb_search_total();
  s.truncated = tb_search_truncated() == 1;
  s.matches.clear();
  s.matches.reserve(static_cast<size_t>(std::max(0, tb_search_count())));
  for (int64_t off; (off = tb_search_next()) >= 0;) s.matches.push_back(off);
  s.current = -1;
  v.message.clear();  // the busy note
  return true;
}

void go_to_match(View &v, size_t index) {
  SearchState &s = v.search;
  s.current = static_cast<int64_t>(index);
  v.selecting = false;
  move_to(v, s.matches[index]);
}

void say_wrapped(View &v, const char *where) {
  std::string note = v.message;
  set_message(v, std::string("search wrapped to the ") + where + " of the file" + (note.empty() ? "" : "; " + note));
}

// The first match at or after `from`; after the last match, the first of the
// file when `wrap`.
void find_forward(View &v, int64_t from, bool wrap) {
  SearchState &s = v.search;
  for (;;) {
    if (from >= s.window_start) {
      auto it = std::lower_bound(s.matches.begin(), s.matches.end(), from);
      if (it != s.matches.end()) return go_to_match(v, static_cast<size_t>(it - s.matches.begin()));
      if (!s.truncated) {
        if (!wrap || from == 0) return set_message(v, "no match after the cursor for " + s.shown);
        find_forward(v, 0, false);
        return say_wrapped(v, "start");
      }
    }
    if (!research(v, from, "searching")) return;
  }
}

// The last match before `before`. Each engine search reads to the end of the
// file, so the start of each one is chosen to need few: when the stored
// matches stop short of the cursor there are at least 10000 before it, and the
// next search starts about as far back from the cursor as those 10000 spread,
// never before the last match already known to precede it.
void find_backward(View &v, int64_t before, bool wrap) {
  SearchState &s = v.search;
  int64_t known = -1;  // a match before `before` (-1: none known yet)
  int64_t back = 1 << 20;
  for (;;) {
    if (s.window_start < before || s.window_start == 0) {
      if (s.truncated && !s.matches.empty() && s.matches.back() < before - 1) {
        // Matches may lie between the stored ones and the cursor.
        known = s.matches.back();
        int64_t spread = known - s.window_start + 1;
        if (!research(v, std::max(known, before - spread), "searching backwards")) return;
        continue;
      }
      auto it = std::lower_bound(s.matches.begin(), s.matches.end(), before);
      if (it != s.matches.begin())
        return go_to_match(v, static_cast<size_t>(it - s.matches.begin()) - 1);
      if (s.window_start == 0) {
        if (!wrap) return set_message(v, "no match before the cursor for " + s.shown);
        // Past the first match: the last one of the file.
        find_backward(v, v.size, false);
        return say_wrapped(v, "end");
      }
    }
    int64_t from = std::max<int64_t>(0, std::min(s.window_start, before) - back);
    if (known >= 0) from = std::max(from, known);
    back = back > INT64_MAX / 16 ? INT64_MAX : back * 16;
    if (!research(v, from, "searching backwards")) return;
  }
}

}  // namespace

namespace {

// Takes `text` as the search (hex, "text" or u"text") and runs it from the
// start of the file for the whole file's total; false when it fails or finds
// nothing (the message says which).
bool begin_search(View &v, const std::string &text) {
  SearchState &s = v.search;
  SearchState fresh;
  fresh.shown = text;
  if (text.rfind("u\"", 0) == 0) {
    fresh.mode = "utf16";
    fresh.pattern = text.substr(2);
  } else if (text[0] == '"') {
    fresh.mode = "ascii";
    fresh.pattern = text.substr(1);
  } else {
    fresh.mode = "hex";
    fresh.pattern = text;
  }
  if (fresh.mode != "hex" && fresh.pattern.size() > 1 && fresh.pattern.back() == '"')
    fresh.pattern.pop_back();
  s = fresh;
  if (!research(v, 0, "searching")) return false;
  s.total = s.window_total;
  s.active = true;
  if (s.total == 0) {
    set_message(v, "no match for " + s.shown);
    return false;
  }
  return true;
}

// n and N after the search has ended (a save in place does that): the same
// pattern again, from the file as it is now.
bool search_again(View &v) {
  if (v.search.active) {
    if (v.search.total > 0) return true;
    set_message(v, "no match for " + v.search.shown);
    return false;
  }
  if (v.search.shown.empty()) {
    set_message(v, "no search yet: / starts one", true);
    return false;
  }
  return begin_search(v, v.search.shown);
}

}  // namespace

void search_start(View &v, const std::string &typed) {
  std::string text = typed.empty() ? v.search.shown : typed;
  if (text.empty()) return set_message(v, "no search pattern");
  if (begin_search(v, text)) find_forward(v, v.cursor, true);
}

void search_next(View &v) {
  if (!search_again(v) || v.cursor == INT64_MAX) return;
  find_forward(v, v.cursor + 1, true);
}

void search_previous(View &v) {
  if (search_again(v)) find_backward(v, v.cursor, true);
}

}  // namespace tbview
