"""A real terminal for the view's tests: a tmux server of its own running a
shell, typed into with send-keys and read back with capture-pane."""

import os
import re
import shutil
import subprocess
import time

_count = 0
# The sanitizer build is several times slower; every wait polls up to this.
DEADLINE = float(os.environ.get("TBHEX_VIEW_DEADLINE", "60"))


class Terminal:
    def __init__(self, workdir, width=100, height=30):
        global _count
        _count += 1
        self.workdir = workdir
        # The server's socket lives in the test's directory when its path fits
        # a socket address, else under tmux's own directory by a unique name.
        socket = os.path.join(workdir, "tmux.sock")
        if len(socket.encode()) < 100:
            self.where = ["-S", socket]
        else:
            self.where = ["-L", "tbv%d_%d" % (os.getpid(), _count)]
        conf = os.path.join(workdir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal tmux-256color\n"
                    "set -g status off\n"
                    "set -g escape-time 0\n")
        env = dict(os.environ)
        env.pop("TMUX", None)
        self.env = env
        self.socket = None
        self.tmux("-f", conf, "new-session", "-d", "-x", str(width), "-y", str(height),
                  "env PS1='$ ' sh")
        # The server leaves its socket behind when killed: close() removes it.
        self.socket = self.tmux("display-message", "-p", "#{socket_path}").strip()
        self.wait_for(lambda s: s.rstrip().endswith("$"))

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", *self.where, *args], capture_output=True, text=True,
                              env=self.env, check=check, timeout=30).stdout

    def close(self):
        self.tmux("kill-server", check=False)
        if self.socket and os.path.exists(self.socket):
            os.unlink(self.socket)

    def keys(self, *keys):
        """tmux key names (Enter, C-r, PageDown, ...)."""
        self.tmux("send-keys", *keys)

    def type(self, text):
        """Literal characters."""
        self.tmux("send-keys", "-l", text)

    def paste(self, text):
        """`text` pasted as a terminal pastes it: between the bracketed-paste
        marks when the program asked for them, line breaks as CR."""
        self.tmux("set-buffer", "-b", "tbv-paste", "--", text)
        self.tmux("paste-buffer", "-p", "-d", "-b", "tbv-paste")

    def run(self, command):
        self.type(command)
        self.keys("Enter")

    def screen(self, escapes=False):
        args = ["capture-pane", "-p"] + (["-e"] if escapes else [])
        return self.tmux(*args)

    def pane_modes(self):
        """The pane's terminal modes as tmux tracks them: the alternate screen,
        the visible cursor, the keypad's application modes."""
        names = ("alternate_on", "cursor_flag", "keypad_cursor_flag", "keypad_flag")
        out = self.tmux("display-message", "-p", " ".join("#{%s}" % n for n in names)).split()
        return dict(zip(names, out))

    def resize(self, width, height):
        self.tmux("resize-window", "-x", str(width), "-y", str(height))

    def wait_for(self, test, what="the expected screen", escapes=False):
        """Polls the screen until test(screen) holds; returns the screen."""
        end = time.monotonic() + DEADLINE
        screen = ""
        while time.monotonic() < end:
            screen = self.screen(escapes)
            if test(screen):
                return screen
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %s; the screen:\n%s" % (what, screen))

    def wait_text(self, text):
        return self.wait_for(lambda s: text in s, repr(text))


STATUS = re.compile(r"size (\d+)  at 0x([0-9a-f]+) \((\d+)\)(?:  sel (\d+))?  edits (\d+)")
ROW = re.compile(r"^([0-9a-f]{8,16})  ((?:[0-9a-f]{2} {1,2})*[0-9a-f]{2}) +\|")


def status(screen):
    """(size, cursor, selection, edits) from the status line."""
    for line in screen.splitlines():
        m = STATUS.search(line)
        if m:
            assert int(m.group(2), 16) == int(m.group(3)), line
            return (int(m.group(1)), int(m.group(3)), int(m.group(4) or 0), int(m.group(5)))
    raise AssertionError("no status line on the screen:\n" + screen)


MODE = re.compile(r"  edits \d+(?:  modified)?  (read-only|overwrite|insert)")


def mode(screen):
    """The mode word of the status line, or None when there is no status line."""
    for line in screen.splitlines():
        m = MODE.search(line)
        if m:
            return m.group(1)
    return None


def rows(screen):
    """{offset: bytes} of the data rows on the screen."""
    out = {}
    for line in screen.splitlines():
        m = ROW.match(line)
        if m:
            out[int(m.group(1), 16)] = bytes.fromhex(m.group(2).replace(" ", ""))
    return out


def inspector(screen):
    """The inspector pane's "name value" items."""
    names = ("int8 uint8 int16_le int16_be uint16_le uint16_be int32_le int32_be uint32_le "
             "uint32_be int64_le int64_be uint64_le uint64_be float32_le float32_be float64_le "
             "float64_be binary utf8 utf16le unix32_le unix64_le guid").split()
    pattern = re.compile(r"(?:^|  )(%s) (\S*)" % "|".join(names))
    out = {}
    for line in screen.splitlines():
        if STATUS.search(line) or ROW.match(line):
            continue
        for m in pattern.finditer(line):
            out[m.group(1)] = m.group(2)
    return out


def have_tmux():
    return shutil.which("tmux") is not None


def bytes_at(screen, offset, n):
    """n bytes from `offset` as the data rows show them (fewer when off screen)."""
    out = bytearray()
    shown = rows(screen)
    for start in sorted(shown):
        data = shown[start]
        for i, b in enumerate(data):
            if offset <= start + i < offset + n:
                out.append(b)
    return bytes(out)


def row_bytes(screen):
    starts = sorted(rows(screen))
    return starts[1] - starts[0]


SGR = re.compile(r"\x1b\[([0-9;]*)m")


def styled(line):
    """The cells of one line of `capture-pane -e` output: (char, foreground, bold)."""
    out, fg, bold, i = [], None, False, 0
    while i < len(line):
        m = SGR.match(line, i)
        if not m:
            out.append((line[i], fg, bold))
            i += 1
            continue
        codes = [int(c) if c else 0 for c in m.group(1).split(";")]
        k = 0
        while k < len(codes):
            c = codes[k]
            if c == 0:
                fg, bold = None, False
            elif c == 1:
                bold = True
            elif c == 22:
                bold = False
            elif 30 <= c <= 37 or 90 <= c <= 97:
                fg = c
            elif c == 39:
                fg = None
            elif c in (38, 48) and k + 2 < len(codes) and codes[k + 1] == 5:
                if c == 38:
                    fg = 30 + codes[k + 2] if codes[k + 2] < 8 else 82 + codes[k + 2]
                k += 2
            k += 1
        i = m.end()
    return out


def hex_cell_colours(screen_e, offset):
    """{offset: foreground} of the hex digits of every byte shown, from a
    capture with escapes."""
    out = {}
    for line in screen_e.splitlines():
        cells = styled(line)
        plain = "".join(c[0] for c in cells)
        m = ROW.match(plain)
        if not m:
            continue
        start = int(m.group(1), 16)
        hex_x = len(m.group(1)) + 2
        data = bytes.fromhex(m.group(2).replace(" ", ""))
        for j in range(len(data)):
            x = hex_x + 3 * j + j // 8
            out[start + j] = cells[x][1]
    return out
