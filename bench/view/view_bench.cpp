// The view's keypress-to-redraw times on a 64 GiB sparse file, driving its
// update and draw functions directly (engine calls included, the terminal's
// own output not): opening and the first screen, then with 1000 edits staged
// through the view, a page down, a jump to the end, a jump to a random offset
// and an undo. Prints a table with the targets.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "keys.h"
#include "tbhex.h"
#include "terminal.h"
#include "view.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tbview;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double worst(const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); }

double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() * 9 / 10];
}

// One key and the redraw after it, in seconds.
double timed_key(View &v, Frame &f, int key) {
  auto t0 = Clock::now();
  view_key(v, key);
  view_draw(v, f);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void type(View &v, const std::string &s) {
  for (char c : s) view_key(v, static_cast<unsigned char>(c));
}

// Types ":0x..." for a random offset of the file, leaving Enter to the caller.
void type_random_jump(View &v, std::mt19937_64 &rng) {
  char target[32];
  std::snprintf(target, sizeof target, "0x%llx", static_cast<unsigned long long>(rng() % static_cast<uint64_t>(v.size)));
  view_key(v, ':');
  type(v, target);
}

std::string gib(int64_t size) { return std::to_string(size >> 30) + " GiB"; }

// A sparse file of `size` bytes with an ELF magic at its start.
std::string make_sparse(const std::string &dir, const char *name, int64_t size) {
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0 || pwrite(fd, "\x7f" "ELF", 4, 0) != 4) {
    std::perror(path.c_str());
    if (fd >= 0) close(fd);
    return "";
  }
  close(fd);
  return path;
}

// Opening the file and drawing the first screen, 21 times (median taken).
std::vector<double> open_times(const std::string &path, bool writable) {
  std::vector<double> t;
  for (int i = 0; i < 21; ++i) {
    tb_close();
    View v;
    Frame f;
    std::string error;
    auto t0 = Clock::now();
    if (!view_open(v, path, path, writable, &error)) return t;
    view_resize(v, 160, 50);
    view_draw(v, f);
    t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  tb_close();
  return t;
}

void row(const char *what, const std::vector<double> &t, const char *target) {
  std::printf("%-52s %8.3f %8.3f %8.3f   %s\n", what, median(t) * 1e3, p90(t) * 1e3, worst(t) * 1e3, target);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: view_bench DIR   (writes a 64 GiB sparse file there)\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string path = make_sparse(dir, "sparse64g.bin", int64_t{64} << 30);
  if (path.empty()) return 1;

  std::vector<double> open_ro_t = open_times(path, false);
  std::vector<double> open_rw_t = open_times(path, true);

  // The engine maps a writable file privately with write access, which the
  // kernel's heuristic overcommit refuses when the file is larger than memory
  // and swap together; the edits then go to the largest sparse file that opens.
  View v;
  Frame f;
  std::string error;
  std::string edit_path = path;
  int64_t edit_size = int64_t{64} << 30;
  while (!view_open(v, edit_path, edit_path, true, &error)) {
    std::printf("note: %s opened writable fails here: %s\n", gib(edit_size).c_str(), error.c_str());
    unlink(edit_path.c_str());
    edit_size /= 2;
    if (edit_size < (int64_t{1} << 30)) return 1;
    edit_path = make_sparse(dir, "sparse.bin", edit_size);
    if (edit_path.empty()) return 1;
  }
  const int64_t size = edit_size;
  view_resize(v, 160, 50);
  view_draw(v, f);

  // 1000 edits spread over the file through the view's own keys: a third
  // each of typed overwrites, typed insertions and deletions.
  std::mt19937_64 rng(14);
  std::vector<double> edit_t;
  const int64_t step = size / 1000;
  for (int i = 0; i < 1000; ++i) {
    move_to(v, i * step + static_cast<int64_t>(rng() % static_cast<uint64_t>(step)));
    auto t0 = Clock::now();
    if (i % 3 == 0) {
      type(v, "c3");
    } else if (i % 3 == 1) {
      type(v, "i5a");
      view_key(v, 'i');
    } else {
      view_key(v, 'x');
    }
    view_draw(v, f);
    edit_t.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  if (v.edits() != 1000 || std::string(tb_staged_json()).size() < 1000) {
    std::fprintf(stderr, "expected 1000 staged edits, have %d (%s)\n", v.edits(), v.message.c_str());
    return 1;
  }

  std::vector<double> page_t, end_t, jump_t, undo_t, redo_t;
  view_key(v, 'g');
  for (int i = 0; i < 200; ++i) page_t.push_back(timed_key(v, f, i % 2 ? KEY_PAGE_UP : KEY_PAGE_DOWN));
  for (int i = 0; i < 100; ++i) {
    end_t.push_back(timed_key(v, f, 'G'));
    view_key(v, 'g');
  }
  for (int i = 0; i < 200; ++i) {
    type_random_jump(v, rng);
    jump_t.push_back(timed_key(v, f, KEY_ENTER_));
  }
  // The same keys with the frame sent through ncurses (to /dev/null, as an
  // xterm-256color would be sent it): what the terminal layer adds.
  std::vector<double> page_out_t, jump_out_t;
  {
    FILE *null_out = fopen("/dev/null", "w"), *null_in = fopen("/dev/null", "r");
    OffscreenTerminal term("xterm-256color", null_out, null_in, 160, 50);
    if (term.ok()) {
      auto shown = [&](int key) {
        auto t0 = Clock::now();
        view_key(v, key);
        view_draw(v, f);
        term.show(f);
        return std::chrono::duration<double>(Clock::now() - t0).count();
      };
      for (int i = 0; i < 200; ++i) page_out_t.push_back(shown(i % 2 ? KEY_PAGE_UP : KEY_PAGE_DOWN));
      for (int i = 0; i < 200; ++i) {
        type_random_jump(v, rng);
        jump_out_t.push_back(shown(KEY_ENTER_));
      }
    }
  }

  // Undo and redo at the top of the journal, which stays near 1000 edits.
  for (int i = 0; i < 100; ++i) {
    undo_t.push_back(timed_key(v, f, 'u'));
    redo_t.push_back(timed_key(v, f, KEY_CTRL_R));
  }
  // And undoing every edit, the journal shrinking from 1000 to 0.
  std::vector<double> undo_all_t;
  for (int i = 0; i < 1000; ++i) undo_all_t.push_back(timed_key(v, f, 'u'));
  if (v.edits() != 0) {
    std::fprintf(stderr, "undo left %d edits\n", v.edits());
    return 1;
  }

  std::printf("tbhex view, 160x50 terminal, inspector shown; milliseconds; edits on a %s sparse file\n",
              gib(size).c_str());
  std::printf("%-52s %8s %8s %8s   %s\n", "what", "median", "p90", "worst", "target");
  row("open + first screen, 64 GiB sparse, read-only", open_ro_t, "< 20 ms");
  if (!open_rw_t.empty()) row("open + first screen, 64 GiB sparse, --rw", open_rw_t, "< 20 ms");
  row("stage one edit (typed overwrite/insert, x) + redraw", edit_t, "");
  row("page down/up with 1000 edits staged", page_t, "< 2 ms");
  row("jump to the end (G) with 1000 edits staged", end_t, "< 2 ms");
  row("jump to a random offset (:0x... Enter), 1000 edits", jump_t, "< 2 ms");
  if (!page_out_t.empty()) {
    row("page down/up, + ncurses output (xterm-256color)", page_out_t, "< 2 ms");
    row("random jump, + ncurses output", jump_out_t, "< 2 ms");
  }
  row("undo (u) at 1000 edits", undo_t, "< 2 ms");
  row("redo (Ctrl-R) at 1000 edits", redo_t, "");
  row("undo of each of the 1000 edits in turn", undo_all_t, "< 2 ms");
  tb_close();
  unlink(path.c_str());
  unlink(edit_path.c_str());
  return 0;
}
