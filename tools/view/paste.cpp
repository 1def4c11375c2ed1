// A pasted text (the terminal's bracketed paste) taken as data, never as keys:
// hex digits in the hex column, the text's own bytes in the text column, and
// characters in a prompt.
#include <cstdio>
#include <string>
#include <vector>

#include "view.h"

namespace tbview {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a refused character looks like in the message: itself when printable
// ASCII, else its code.
std::string shown_char(unsigned char c) {
  if (c >= 0x20 && c < 0x7f) return std::string("'") + static_cast<char>(c) + "'";
  char buf[8];
  snprintf(buf, sizeof buf, "0x%02x", c);
  return buf;
}

}  // namespace

bool paste_hex_bytes(const std::string &text, std::vector<uint8_t> *bytes, std::string *error) {
  bytes->clear();
  std::vector<int> digits;
  for (size_t i = 0; i < text.size();) {
    if (is_space(text[i])) {
      ++i;
      continue;
    }
    // A word of digits, after an optional 0x.
    if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    for (; i < text.size() && !is_space(text[i]); ++i) {
      int d = hex_value(text[i]);
      if (d < 0) {
        *error = "paste refused: " + shown_char(static_cast<unsigned char>(text[i])) +
                 " is not a hex digit (Tab goes to the text column, which takes text)";
        return false;
      }
      digits.push_back(d);
    }
  }
  if (digits.empty()) {
    *error = "paste refused: no hex digits in it";
    return false;
  }
  if (digits.size() % 2 != 0) {
    *error = "paste refused: an odd number of hex digits (" + std::to_string(digits.size()) + ")";
    return false;
  }
  bytes->reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2)
    bytes->push_back(static_cast<uint8_t>(digits[i] << 4 | digits[i + 1]));
  return true;
}

std::vector<uint8_t> paste_text_bytes(const std::string &text) {
  // Terminals send a pasted line break as CR (tmux turns LF into CR): a file
  // gets the LF it was copied with.
  std::vector<uint8_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(static_cast<uint8_t>(text[i]));
    }
  }
  return out;
}

void view_paste(View &v, const std::string &text) {
  v.run.active = false;
  if (v.prompt == Prompt::ConfirmQuit) {
    v.prompt = Prompt::None;
    return set_message(v, "not quit: the edits are still staged");
  }
  if (v.prompt != Prompt::None) {
    // Into the prompt as typed text, line breaks and other controls left out.
    for (char c : text) {
      unsigned char u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u != 0x7f) v.input += c;
    }
    return;
  }
  v.message.clear();
  std::vector<uint8_t> bytes;
  if (v.column == Column::Hex) {
    std::string error;
    if (!paste_hex_bytes(text, &bytes, &error)) return set_message(v, error, true);
  } else {
    bytes = paste_text_bytes(text);
    if (bytes.empty()) return;
  }
  edit_paste(v, bytes);
}

}  // namespace tbview
