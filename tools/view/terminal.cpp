#include "terminal.h"

#include <sys/ioctl.h>

#include <atomic>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <term.h>
#include <termios.h>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include "keys.h"
#include "tbhex.h"

namespace tbview {

namespace {

// What a signal handler needs to put the terminal back: the settings from
// before ncurses changed them and the terminal's own strings that leave the
// alternate screen and show the cursor, prepared while it was safe to do so.
struct termios saved_settings;
int tty_fd = -1;
char restore_seq[256];
size_t restore_len = 0;
volatile sig_atomic_t screen_active = 0;
bool alt_stack_set = false;

void restore_terminal_now() {
  if (!screen_active || tty_fd < 0) return;
  screen_active = 0;
  if (restore_len > 0) {
    ssize_t ignored = write(tty_fd, restore_seq, restore_len);
    (void)ignored;
  }
  tcsetattr(tty_fd, TCSANOW, &saved_settings);
}

void on_signal(int sig) {
  restore_terminal_now();
  signal(sig, SIG_DFL);
  raise(sig);
}

const int HANDLED[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void install_handlers() {
  if (!alt_stack_set) {
    // A crash from a stack overflow still gets a stack to restore from.
    static char stack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = stack;
    ss.ss_size = sizeof stack;
    alt_stack_set = sigaltstack(&ss, nullptr) == 0;
    atexit(restore_terminal_now);
  }
  struct sigaction sa{};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : HANDLED) sigaction(sig, &sa, nullptr);
}

void remove_handlers() {
  for (int sig : HANDLED) signal(sig, SIG_DFL);
}

void add_restore(const char *cap) {
  char *s = tigetstr(const_cast<char *>(cap));
  if (s == nullptr || s == reinterpret_cast<char *>(-1)) return;
  size_t n = strlen(s);
  if (restore_len + n > sizeof restore_seq) return;
  memcpy(restore_seq + restore_len, s, n);
  restore_len += n;
}

int key_code(const char *cap) {
  char *s = tigetstr(const_cast<char *>(cap));
  if (s == nullptr || s == reinterpret_cast<char *>(-1)) return -1;
  int code = key_defined(s);
  return code > 0 ? code : -1;
}

int ctrl_home = -1, ctrl_end = -1;

int translate(int ch) {
  switch (ch) {
    case KEY_UP: return KEY_UP_;
    case KEY_DOWN: return KEY_DOWN_;
    case KEY_LEFT: return KEY_LEFT_;
    case KEY_RIGHT: return KEY_RIGHT_;
    case KEY_SR: return KEY_SHIFT_UP;
    case KEY_SF: return KEY_SHIFT_DOWN;
    case KEY_SLEFT: return KEY_SHIFT_LEFT;
    case KEY_SRIGHT: return KEY_SHIFT_RIGHT;
    case KEY_PPAGE: return KEY_PAGE_UP;
    case KEY_NPAGE: return KEY_PAGE_DOWN;
    case KEY_HOME: return KEY_HOME_;
    case KEY_END: return KEY_END_;
    case KEY_DC: return KEY_DELETE;
    case KEY_BACKSPACE: return KEY_BACK;
    case KEY_ENTER: case '\n': case '\r': return KEY_ENTER_;
    case KEY_RESIZE: return KEY_RESIZED;
    default: break;
  }
  if (ch == ctrl_home) return KEY_FILE_START;
  if (ch == ctrl_end) return KEY_FILE_END;
  return ch;
}

// A key whose sequence the terminal's description does not list (Ctrl-Home
// under TERM=screen, say) reaches getch as ESC and then the sequence's bytes,
// digits among them, which would be typed into the file. So what follows an
// ESC at once is read with it: xterm's forms of the view's keys are taken,
// any other complete sequence is dropped, and a lone ESC stays Esc.
int escape_sequence() {
  timeout(0);
  int first = getch();
  if (first != '[' && first != 'O') {
    if (first != ERR) ungetch(first);
    timeout(-1);
    return KEY_ESCAPE;
  }
  std::string seq(1, static_cast<char>(first));
  for (int n = 0; n < 16; ++n) {
    int c = getch();
    if (c == ERR || c > 0x7e) break;
    seq += static_cast<char>(c);
    if (first == 'O' || (c >= 0x40 && c <= 0x7e)) break;
  }
  timeout(-1);
  static const struct {
    const char *seq;
    int key;
  } known[] = {
      {"[A", KEY_UP_}, {"[B", KEY_DOWN_}, {"[C", KEY_RIGHT_}, {"[D", KEY_LEFT_},
      {"OA", KEY_UP_}, {"OB", KEY_DOWN_}, {"OC", KEY_RIGHT_}, {"OD", KEY_LEFT_},
      {"[1;2A", KEY_SHIFT_UP}, {"[1;2B", KEY_SHIFT_DOWN}, {"[1;2C", KEY_SHIFT_RIGHT},
      {"[1;2D", KEY_SHIFT_LEFT}, {"[H", KEY_HOME_}, {"[F", KEY_END_}, {"OH", KEY_HOME_},
      {"OF", KEY_END_}, {"[1~", KEY_HOME_}, {"[7~", KEY_HOME_}, {"[4~", KEY_END_},
      {"[8~", KEY_END_}, {"[1;5H", KEY_FILE_START}, {"[1;5F", KEY_FILE_END},
      {"[7^", KEY_FILE_START}, {"[8^", KEY_FILE_END}, {"[5~", KEY_PAGE_UP},
      {"[6~", KEY_PAGE_DOWN}, {"[3~", KEY_DELETE},
  };
  for (const auto &k : known)
    if (seq == k.seq) return k.key;
  if (seq == "[200~") return KEY_PASTE;
  return KEY_IGNORED;
}

// Bracketed paste: the terminal sends a pasted text between ESC [200~ and
// ESC [201~, so that the view takes it as data instead of keys.
const char PASTE_ON[] = "\x1b[?2004h";
const char PASTE_OFF[] = "\x1b[?2004l";

void send(FILE *out, const char *seq) {
  fputs(seq, out);
  fflush(out);
}

// The text after an opening paste bracket, up to the closing one, taken as
// bytes: with the keypad off nothing in it becomes a key. A paste whose end
// never comes ends when the terminal sends nothing for a second.
std::string read_paste() {
  static const std::string end = "\x1b[201~";
  keypad(stdscr, FALSE);
  timeout(1000);
  std::string text;
  for (int c; (c = getch()) != ERR;) {
    text += static_cast<char>(c);
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
      text.resize(text.size() - end.size());
      break;
    }
  }
  timeout(-1);
  keypad(stdscr, TRUE);
  return text;
}

bool colours_on = false;

void setup_colours() {
  start_color();
  use_default_colors();
  const short grey = COLORS >= 16 ? 8 : COLOR_WHITE;
  const short fg[S_STYLE_COUNT] = {-1, COLOR_BLUE, grey, COLOR_CYAN, COLOR_GREEN, COLOR_MAGENTA, COLOR_YELLOW,
                                   -1, COLOR_RED, -1, COLOR_RED, COLOR_GREEN};
  for (int s = 0; s < S_STYLE_COUNT; ++s) {
    init_pair(static_cast<short>(1 + s), fg[s], -1);
    init_pair(static_cast<short>(1 + S_STYLE_COUNT + s), fg[s], COLOR_BLUE);
  }
  init_pair(static_cast<short>(1 + 2 * S_STYLE_COUNT), COLOR_RED, -1);          // staged
  init_pair(static_cast<short>(2 + 2 * S_STYLE_COUNT), COLOR_RED, COLOR_BLUE);  // staged, selected
}

chtype attributes(const Cell &c) {
  chtype a = 0;
  bool selected = c.flags & F_SELECTED;
  if (colours_on) {
    int pair = 1 + c.style + (selected ? S_STYLE_COUNT : 0);
    if (c.flags & F_STAGED) pair = (selected ? 2 : 1) + 2 * S_STYLE_COUNT;
    a |= COLOR_PAIR(pair);
    if (c.style == S_NULL) a |= COLORS >= 16 ? 0 : A_DIM;
  } else if (selected) {
    a |= A_UNDERLINE;
  }
  if (c.flags & F_STAGED) a |= A_BOLD;
  if (c.style == S_STATUS) a |= A_REVERSE;
  if (c.style == S_ERROR || c.style == S_REMOVED || c.style == S_ADDED) a |= A_BOLD;
  if (c.flags & F_CURSOR) a |= A_REVERSE;
  if (c.flags & F_SHADOW) a |= A_UNDERLINE | A_BOLD;
  return a;
}

void blit(const Frame &f) {
  static std::vector<chtype> line;
  for (int y = 0; y < f.height && y < LINES; ++y) {
    int n = std::min(f.width, COLS);
    line.resize(static_cast<size_t>(n));
    for (int x = 0; x < n; ++x) {
      const Cell &c = f.at(x, y);
      line[static_cast<size_t>(x)] = static_cast<chtype>(static_cast<unsigned char>(c.ch)) | attributes(c);
    }
    mvaddchnstr(y, 0, line.data(), n);
  }
  move(f.cursor_y, f.cursor_x);
  refresh();
}

// Prints a copy-out: on standard output when that is not the screen,
// otherwise on the terminal outside the view, which comes back after Enter.
bool print_outside(const std::function<bool()> &emit, FILE *in, FILE *out) {
  if (!isatty(STDOUT_FILENO)) return emit();
  send(out, PASTE_OFF);
  def_prog_mode();
  endwin();
  bool ok = emit();
  fputs("\n-- press Enter to return to the view --", stdout);
  fflush(stdout);
  char c = 0;
  while (read(fileno(in), &c, 1) == 1 && c != '\n' && c != '\r') {
  }
  reset_prog_mode();
  send(out, PASTE_ON);
  clearok(stdscr, TRUE);
  refresh();
  return ok;
}

// Ctrl-Z: the terminal as the shell had it, the whole job stopped (the view
// and a script that runs it, as the shell's job control expects), and on fg
// the screen back at the terminal's size now.
void suspend(FILE *out) {
  send(out, PASTE_OFF);
  def_prog_mode();
  endwin();
  screen_active = 0;
  kill(0, SIGTSTP);
  screen_active = 1;
  reset_prog_mode();
  send(out, PASTE_ON);
  struct winsize ws{};
  if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  clearok(stdscr, TRUE);
  refresh();
}

// A pass on a worker thread while this one shows its progress on the
// prompt line and reads keys: Esc or Ctrl-C cancels it. Nothing else may call
// the engine meanwhile, so the screen above keeps the frame drawn before.
bool run_cancellable(View &v, Frame &frame, const std::string &what, const std::function<bool(std::string *)> &work,
                     std::string *error, bool *cancelled) {
  v.message = what;
  v.message_error = false;
  view_draw(v, frame);
  blit(frame);
  bool ok = false;
  int code = TB_OK;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ok = work(error);
    // The code is per thread: read where the call failed.
    if (!ok) code = tb_last_error_code();
    done.store(true, std::memory_order_release);
  });
  bool asked = false;
  timeout(100);
  while (!done.load(std::memory_order_acquire)) {
    int64_t total = 0;
    int64_t at = tb_progress(&total);
    char share[16] = "";
    if (total > 0) snprintf(share, sizeof share, " %lld%%", static_cast<long long>(at * 100 / total));
    std::string line = what;
    line.append(share).append(asked ? "  cancelling..." : "  (Esc cancels)");
    move(frame.height - 1, 0);
    clrtoeol();
    addnstr(line.c_str(), std::max(0, COLS - 1));
    refresh();
    int ch = getch();
    if ((ch == 27 || ch == ctrl('c')) && !asked) {
      asked = true;
      tb_cancel();
    }
  }
  worker.join();
  timeout(-1);
  // Keys typed meanwhile were for the pass, not the view.
  flushinp();
  if (asked && ok) {
    // The pass ended before the cancel reached it, which would then stop the
    // next pass: a short one takes it now.
    tb_entropy_json();
  }
  *cancelled = asked && !ok && code == TB_ERR_CANCELLED;
  v.message.clear();
  return ok;
}

}  // namespace

OffscreenTerminal::OffscreenTerminal(const char *term, FILE *out, FILE *in, int width, int height) {
  screen_ = newterm(term, out, in);
  if (screen_ == nullptr) return;
  resizeterm(height, width);
  colours_on = has_colors();
  if (colours_on) setup_colours();
}

OffscreenTerminal::~OffscreenTerminal() {
  if (screen_ == nullptr) return;
  endwin();
  delscreen(screen_);
}

void OffscreenTerminal::show(const Frame &frame) { blit(frame); }

namespace {

// The terminal a screen runs on, from start() to the destructor, which puts
// it back whatever way the screen is left (an exception included).
class Session {
 public:
  Session() = default;
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;
  ~Session() {
    if (screen_ != nullptr) {
      if (paste_) send(out, PASTE_OFF);
      endwin();
      screen_active = 0;
      tcsetattr(tty_fd, TCSANOW, &saved_settings);
      delscreen(screen_);
      remove_handlers();
      tty_fd = -1;
    }
    if (tty_ != nullptr) fclose(tty_);
  }

  // `paste`: with bracketed paste, by which the view reads what is pasted.
  bool start(bool colour, bool paste, std::string *error) {
    // Keys come from the terminal even when standard input is a pipe.
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
      tty_ = fopen("/dev/tty", "r+");
      if (tty_ == nullptr) {
        *error = "no terminal for the view (/dev/tty cannot be opened)";
        return false;
      }
      if (!isatty(STDIN_FILENO)) in = tty_;
      if (!isatty(STDOUT_FILENO)) out = tty_;
    }
    tty_fd = fileno(out);
    if (tcgetattr(tty_fd, &saved_settings) != 0) {
      *error = "no terminal for the view";
      return false;
    }
    install_handlers();
    screen_ = newterm(nullptr, out, in);
    if (screen_ == nullptr) {
      remove_handlers();
      *error = std::string("the terminal type is unknown: ") + (getenv("TERM") ? getenv("TERM") : "(unset)");
      return false;
    }
    paste_ = paste;
    restore_len = 0;
    if (paste) {
      memcpy(restore_seq, PASTE_OFF, sizeof PASTE_OFF - 1);
      restore_len = sizeof PASTE_OFF - 1;
    }
    add_restore("rmcup");
    add_restore("cnorm");
    add_restore("sgr0");
    add_restore("rmkx");
    screen_active = 1;

    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    ctrl_home = key_code("kHOM5");
    ctrl_end = key_code("kEND5");
    colours_on = colour && has_colors();
    if (colours_on) setup_colours();
    if (paste) send(out, PASTE_ON);
    return true;
  }

  FILE *in = stdin, *out = stdout;

 private:
  SCREEN *screen_ = nullptr;
  FILE *tty_ = nullptr;
  bool paste_ = false;
};

}  // namespace

int run_terminal(View &v, bool colour, std::string *error) {
  Session session;
  if (!session.start(colour, true, error)) return 1;
  FILE *in = session.in, *out = session.out;
  v.colour = colours_on;
  // The view's hooks into the screen end with it.
  struct Unhook {
    View &v;
    ~Unhook() {
      v.busy = nullptr;
      v.print = nullptr;
      v.run_pass = nullptr;
    }
  } unhook{v};

  Frame frame;
  v.busy = [&](const std::string &text) {
    v.message = text;
    v.message_error = false;
    view_draw(v, frame);
    blit(frame);
  };
  v.print = [&](const std::function<bool()> &emit) { return print_outside(emit, in, out); };
  v.run_pass = [&](const std::string &what, const std::function<bool(std::string *)> &work, std::string *error,
                   bool *cancelled) { return run_cancellable(v, frame, what, work, error, cancelled); };

  view_resize(v, COLS, LINES);
  for (int failed_reads = 0; failed_reads < 1000;) {
    view_draw(v, frame);
    blit(frame);
    if (v.quit) return 0;
    int ch = getch();
    if (ch == ERR) {
      ++failed_reads;  // a terminal that has gone away ends the view
      continue;
    }
    failed_reads = 0;
    int key = ch == 27 ? escape_sequence() : translate(ch);
    if (key == KEY_IGNORED) continue;
    if (key == KEY_PASTE) {
      view_paste(v, read_paste());
      continue;
    }
    if (key == ctrl('z')) {
      suspend(out);
      view_resize(v, COLS, LINES);
      continue;
    }
    if (key == KEY_RESIZED) view_resize(v, COLS, LINES);
    view_key(v, key);
  }
  *error = "the terminal gave no more keys";
  return 1;
}

// The side-by-side view's screen: the terminal set up as for the view,
// without bracketed paste, which it has no use for.
int run_screen(const ScreenHooks &hooks, bool colour, std::string *error) {
  Session session;
  if (!session.start(colour, false, error)) return 1;
  Frame frame;
  hooks.resize(COLS, LINES, colours_on);
  for (int failed_reads = 0; failed_reads < 1000;) {
    hooks.draw(frame);
    blit(frame);
    int ch = getch();
    if (ch == ERR) {
      ++failed_reads;
      continue;
    }
    failed_reads = 0;
    int key = ch == 27 ? escape_sequence() : translate(ch);
    if (key == KEY_IGNORED || key == KEY_PASTE) continue;
    if (key == KEY_RESIZED) hooks.resize(COLS, LINES, colours_on);
    if (!hooks.key(key)) return 0;
  }
  *error = "the terminal gave no more keys";
  return 1;
}

}  // namespace tbview
