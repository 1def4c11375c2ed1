"""tbhex view in a real terminal (tmux): what a person sees and what is saved."""

import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import engine
from tmux_terminal import Terminal, bytes_at, hex_cell_colours, inspector, mode, row_bytes, rows, status

TBHEX = os.environ.get("TBHEX_CLI", "tbhex")
GIB = 1 << 30


class ViewTest(unittest.TestCase):
    width, height = 100, 30

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbv-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.term = Terminal(self.dir, self.width, self.height)
        self.addCleanup(self.term.close)
        # The pane's shell works in the test's directory, so that a path typed
        # into the view can be short whatever TMPDIR is.
        self.term.run("cd %s; ulimit -c 0; stty -a > before" % shlex.quote(self.dir))

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def start(self, *args, env=""):
        """Starts the view from a script in the pane's shell; the script writes
        the view's pid, then after it ends the terminal settings and its status
        (a script, so that a view killed by SIGINT does not stop the rest)."""
        script = self.path("run.sh")
        with open(script, "w") as f:
            f.write("%s sh -c 'echo $$ > %s; exec \"$0\" view \"$@\"' %s\n"
                    % (env, shlex.quote(self.path("pid")), " ".join(map(shlex.quote, (TBHEX,) + args))))
            f.write("rc=$?\nstty -a > %s\necho view-ended-$rc\n" % shlex.quote(self.path("after")))
        self.term.run("clear; sh " + shlex.quote(script))
        return self.term.wait_for(lambda s: status_or_none(s) is not None, "the view's status line")

    def pid(self):
        with open(self.path("pid")) as f:
            return int(f.read())

    def ended(self):
        """Waits for the view to have exited; returns the exit status text."""
        screen = self.term.wait_for(lambda s: re.search(r"view-ended-\d+", s), "the shell again")
        return re.search(r"view-ended-(\d+)", screen).group(1)

    def assert_restored(self, resized=False):
        """The view has ended, the pane is back on the shell's screen with its
        prompt and the terminal's settings are those from before."""
        self.ended()
        self.term.wait_for(lambda s: s.rstrip().endswith("$"), "the shell's prompt")
        self.assertIsNone(status_or_none(self.term.screen()), "the view's screen is still shown")
        self.assertEqual(self.term.pane_modes(), {"alternate_on": "0", "cursor_flag": "1",
                                                  "keypad_cursor_flag": "0", "keypad_flag": "0"})
        with open(self.path("before")) as a, open(self.path("after")) as b:
            before, after = a.read(), b.read()
        if resized:
            size = re.compile(r"rows \d+; columns \d+;")
            before, after = size.sub("", before), size.sub("", after)
        self.assertEqual(before, after)

    def key(self, *keys, until=None):
        self.term.keys(*keys)
        if until is not None:
            return self.term.wait_for(until)
        return None

    def cmd(self, text):
        """A command at the ':' prompt."""
        self.term.type(":" + text)
        self.term.keys("Enter")

    def wait_status(self, **want):
        names = ("size", "cursor", "sel", "edits")

        def ok(screen):
            st = status_or_none(screen)
            return st is not None and all(st[names.index(k)] == v for k, v in want.items())

        return self.term.wait_for(ok, "status %r" % want)


def status_or_none(screen):
    try:
        return status(screen)
    except AssertionError:
        return None


class Browse(ViewTest):
    width, height = 120, 34

    def test_jumps_on_a_large_sparse_file_show_the_engines_bytes(self):
        size = 64 * GIB
        marks = {0: b"\x7fELF", 1 << 35: bytes.fromhex("deadbeef3dcccccd"), size - 8: b"TAILTAIL"}
        path = self.path("big.bin")
        with open(path, "wb") as f:
            f.truncate(size)
            for off, data in marks.items():
                f.seek(off)
                f.write(data)
        screen = self.start(path)
        self.assertEqual(status(screen)[:2], (size, 0))
        self.assertEqual(mode(screen), "read-only")
        self.assertEqual(rows(screen)[0][:4], b"\x7fELF")

        cases = [("0x800000000", 1 << 35), (":+4".lstrip(":"), (1 << 35) + 4),
                 ("-0x10", (1 << 35) - 12), ("end-8", size - 8), ("50%", size // 2),
                 ("34359738368", 1 << 35), ("end", size - 1), ("0", 0)]
        for text, want in cases:
            self.cmd(text)
            screen = self.wait_status(cursor=want)
        self.key("G")
        screen = self.wait_status(cursor=size - 1)
        self.assertEqual(bytes_at(screen, size - 8, 8), b"TAILTAIL")
        self.key("g")
        self.wait_status(cursor=0)
        self.key("C-End")
        self.wait_status(cursor=size - 1)
        self.key("C-Home")
        self.wait_status(cursor=0)
        self.key("C-g")
        self.term.type("0x800000004")
        self.key("Enter")
        screen = self.wait_status(cursor=(1 << 35) + 4)

        # The bytes and the inspector at the cursor are the engine's.
        answer = engine.answers(path, (1 << 35) + 4)
        self.assertEqual(answer["size"], size)
        at = answer["at"][(1 << 35) + 4]
        self.assertEqual(bytes_at(screen, (1 << 35) + 4, 4).hex(), at["bytes"][:8])
        shown = inspector(screen)
        for name, value in at["inspect"].items():
            if name in ("offset", "available"):
                continue
            self.assertIn(name, shown)
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                self.assertEqual(float(shown[name]), float(value), name)
            else:
                self.assertEqual(shown[name], engine.shown(name, value), name)
        self.assertEqual(shown["float32_be"], "0.1")

        # Paging and rows.
        self.key("g")
        self.wait_status(cursor=0)
        screen = self.key("PageDown", until=lambda s: (status_or_none(s) or (0, 0))[1] > 0)
        page = status(screen)[1]
        width = row_bytes(screen)
        self.assertEqual(width, 24)  # what fits in 120 columns
        self.assertEqual(page, width * len(rows(screen)))  # one screen of rows
        self.assertEqual(min(rows(screen)), page)
        self.key("PageUp")
        self.wait_status(cursor=0)
        self.key("End")
        self.wait_status(cursor=width - 1)

        # Bad jumps are refused with a message and move nothing.
        self.cmd("0xzz")
        self.term.wait_text("not an offset: 0xzz")
        self.wait_status(cursor=width - 1)
        self.cmd("101%")
        self.term.wait_text("0% to 100%")

        # Read-only: edits are refused with a message.
        refusal = "read-only: open with tbhex view --rw to edit"
        for keys in (["5"], ["i"], ["x"], ["u"], ["C-r"], ["Tab", "z"]):
            self.key("Escape")
            self.term.wait_for(lambda s: refusal not in s, "the message cleared")
            self.key(*keys)
            self.term.wait_text(refusal)
        self.key("w")
        self.term.wait_text("read-only: nothing to save")
        self.wait_status(size=size, edits=0)
        self.key("q")
        self.assertEqual(self.ended(), "0")

    def test_piped_input_is_shown_read_only_with_keys_from_the_terminal(self):
        data = bytes(random.Random(5).randrange(256) for _ in range(5000))
        path = self.make("p.bin", data)
        screen = self.start("-", env="cat %s |" % shlex.quote(path))
        self.assertEqual(status(screen)[0], len(data))
        self.assertIn("(standard input)", screen)
        self.assertEqual(mode(screen), "read-only")
        self.assertEqual(bytes_at(screen, 0, 64), data[:64])
        self.key("G")
        screen = self.wait_status(cursor=len(data) - 1)
        self.assertEqual(bytes_at(screen, len(data) - 8, 8), data[-8:])
        # The inspector pane goes and comes back; its rows go to the data.
        self.key("g")
        screen = self.wait_status(cursor=0)
        rows_with = len(rows(screen))
        self.key("I")
        screen = self.term.wait_for(lambda s: "uint8" not in s, "no inspector")
        self.assertGreater(len(rows(screen)), rows_with)
        self.key("I")
        self.term.wait_for(lambda s: "uint8 %d" % data[0] in s, "the inspector again")
        self.key("q")
        self.assert_restored()
        self.term.run("clear; cat %s | %s view --rw; echo rw-refused-$?" % (shlex.quote(path), TBHEX))
        self.term.wait_text("rw-refused-2")
        self.assertIn("piped input is read-only", self.term.screen())

    def test_a_file_cut_short_on_disk_shows_what_is_left_and_r_reloads_it(self):
        data = bytes(range(256)) * 256
        path = self.make("cut.bin", data)
        self.start(path)
        os.truncate(path, 300)
        # The screen's first 300 bytes are still in the file: they are shown, with why the rest is not.
        self.key("Right")
        screen = self.term.wait_text("file changed on disk: %s - R reloads it" % path)
        shown = rows(screen)
        self.assertEqual(b"".join(shown[o] for o in sorted(shown)), data[:300])
        self.key("G")
        screen = self.term.wait_text("file changed on disk")
        self.assertEqual(rows(screen), {})
        self.key("R")
        screen = self.term.wait_text("reloaded %s: 300 bytes" % path)
        self.assertEqual(status(screen)[:2], (300, 299))
        self.assertEqual(bytes_at(screen, 292, 8), data[292:300])
        self.key("g")
        screen = self.wait_status(cursor=0)
        self.assertEqual(bytes_at(screen, 0, 300), data[:300])
        self.key("q")
        self.assert_restored()

    def test_reloading_with_staged_edits_asks_first(self):
        path = self.make("r.bin", bytes(64))
        self.start("--rw", path)
        self.term.type("ff")
        self.wait_status(edits=1)
        with open(path, "r+b") as f:
            f.write(b"\x11\x22")
        self.key("R")
        self.term.wait_text("1 edits not saved: R drops them and reloads, any other key stays")
        self.key("x")
        self.term.wait_text("not reloaded: the edits are still staged")
        self.wait_status(edits=1, size=64)
        self.key("R")
        self.term.wait_text("edits not saved")
        self.key("R")
        screen = self.term.wait_text("reloaded")
        self.assertEqual(status(screen)[3], 0)
        self.assertEqual(bytes_at(screen, 0, 3), b"\x11\x22\x00")
        self.key("q")
        self.assert_restored()

    def test_empty_file(self):
        path = self.make("empty", b"")
        screen = self.start(path)
        self.assertEqual(status(screen)[:2], (0, 0))
        self.key("G")
        self.key("/")
        self.term.type("00")
        self.key("Enter")
        self.term.wait_text("no match for 00")
        self.key("q")
        self.assert_restored()


class Search(ViewTest):
    def test_next_and_previous_past_the_stored_matches(self):
        rng = random.Random(14)
        data = bytearray()
        offsets = []
        for _ in range(25000):
            data += bytes(rng.randrange(0, 0xd0) for _ in range(rng.randrange(20, 60)))
            offsets.append(len(data))
            data += bytes([0xde, 0xad, rng.randrange(256), 0xef])
        data += b"tail and Hello and H\x00i\x00"
        data += "caf\u00e9 Gr\u00fc\u00dfe".encode("utf-16-le") + "Gr\u00fc\u00dfe caf\u00e9".encode()
        path = self.make("m.bin", bytes(data))
        self.start(path)
        self.key("/")
        self.term.type("de ad ?? ef")
        self.key("Enter")
        screen = self.wait_status(cursor=offsets[0])
        self.assertIn("match 1/25000", screen)
        self.key("n")
        self.wait_status(cursor=offsets[1])
        self.key("N")
        self.wait_status(cursor=offsets[0])

        # Past the 10000 stored matches, forward and back.
        for index in (15000, 24000):
            self.cmd("0x%x" % (offsets[index] - 1))
            self.wait_status(cursor=offsets[index] - 1)
            self.key("n")
            screen = self.wait_status(cursor=offsets[index])
            self.assertIn("match %d/25000" % (index + 1), screen)
            self.key("N")
            self.wait_status(cursor=offsets[index - 1])
        self.cmd("0x%x" % (offsets[20000] + 1))
        self.key("N")
        self.wait_status(cursor=offsets[20000])
        self.key("N")
        self.wait_status(cursor=offsets[19999])
        # Back at the start, a window that begins later does not hide earlier matches.
        self.key("g")
        self.key("n")
        self.wait_status(cursor=offsets[0])
        # n past the last match and N before the first wrap around, and say so.
        self.cmd("end")
        self.key("n")
        screen = self.wait_status(cursor=offsets[0])
        self.assertIn("search wrapped to the start of the file", screen)
        self.key("N")
        screen = self.wait_status(cursor=offsets[-1])
        self.assertIn("search wrapped to the end of the file", screen)
        self.assertIn("match 25000/25000", screen)
        self.key("N")
        self.wait_status(cursor=offsets[-2])

        self.key("/")
        self.term.type('"Hello"')
        self.key("Enter")
        screen = self.wait_status(cursor=data.find(b"Hello"))
        self.key("g")
        self.key("/")
        self.term.type('u"Hi"')
        self.key("Enter")
        screen = self.wait_status(cursor=data.find(b"H\x00i\x00"))
        self.assertIn("match 1/1", screen)
        # Text beyond ASCII, typed as UTF-8: as it is, and in UTF-16LE.
        for typed, want in (('"caf\u00e9"', "caf\u00e9".encode()), ('u"Gr\u00fc\u00dfe"', "Gr\u00fc\u00dfe".encode("utf-16-le"))):
            self.key("g")
            self.key("/")
            self.term.type(typed)
            self.key("Enter")
            self.wait_status(cursor=data.find(want))
        self.key("/")
        self.term.type("de ad ?")
        self.key("Enter")
        self.term.wait_text("invalid hex pattern")
        # A bare word was meant as text.
        self.key("/")
        self.term.type("Hello")
        self.key("Enter")
        self.term.wait_text('invalid hex pattern: Hello - text goes in quotes: /"Hello"')
        self.key("q")
        self.assert_restored()


    def test_a_long_search_shows_progress_and_esc_cancels_it(self):
        # Real zeros (holes would be skipped) and a pattern at every other byte: seconds of search.
        path = self.path("zeros.bin")
        with open(path, "wb") as f:
            for _ in range(512):
                f.write(bytes(1 << 20))
        self.start(path)
        self.key("/")
        self.term.type("00 ??")
        self.key("Enter")
        screen = self.term.wait_for(lambda s: re.search(r"searching for 00 \?\? from 0x0\.\.\. \d+%  \(Esc cancels\)", s),
                                    "the search's progress")
        first = int(re.search(r"(\d+)%", screen).group(1))
        self.assertLess(first, 100)
        sent = time.monotonic()
        self.key("Escape")
        self.term.wait_text("search cancelled: n or N searches again")
        self.assertLess(time.monotonic() - sent, 1.5)
        self.assertEqual(status(self.term.screen())[1], 0)
        # The next search is not cancelled by what was asked of the first.
        self.key("/")
        self.term.type("00 00 00 01")
        self.key("Enter")
        self.term.wait_text("no match for 00 00 00 01")
        self.key("q")
        self.assert_restored()


RED = 31


class Edit(ViewTest):
    def staged(self, screen_e=None):
        """Offsets whose hex digits are shown in the staged colour."""
        screen_e = screen_e or self.term.screen(escapes=True)
        return {off for off, fg in hex_cell_colours(screen_e, 0).items() if fg == RED}

    def test_overwrite_insert_delete_undo_redo_then_save_matches_the_model(self):
        rng = random.Random(3)
        original = bytes(rng.randrange(1, 256) for _ in range(300))
        path = self.make("e.bin", original)
        screen = self.start("--rw", path)
        self.assertEqual(mode(screen), "overwrite")
        model = bytearray(original)
        history = []

        def check(edits, staged=None):
            # Keys may still be on their way: wait for the whole expected screen.
            def shown(screen):
                st = status_or_none(screen)
                return (st is not None and st[0] == len(model) and st[3] == edits and
                        bytes_at(screen, 0, 0x60) == bytes(model[:0x60]))
            self.term.wait_for(shown, "%d edits and the model's bytes" % edits)
            if staged is not None:
                self.term.wait_for(lambda s: self.staged(s) == staged, "staged bytes %s" % sorted(staged),
                                   escapes=True)

        # Digits typed at adjacent positions are one edit: one undo takes it back.
        self.term.type("4142a")
        history.append(bytes(model))
        model[0:2] = b"\x41\x42"
        model[2] = 0xa0 | (model[2] & 0x0f)
        check(1, {0, 1, 2})
        self.key("u")
        model[:] = history.pop()
        check(0, set())
        self.key("C-r")
        history.append(bytes(model))
        model[0:2] = b"\x41\x42"
        model[2] = 0xa0 | (model[2] & 0x0f)
        check(1, {0, 1, 2})

        # Text column.
        self.cmd("0x10")
        self.key("Tab")
        self.term.type("xyz")
        history.append(bytes(model))
        model[0x10:0x13] = b"xyz"
        check(2, {0, 1, 2, 0x10, 0x11, 0x12})
        self.key("Tab")

        # Insert mode: the bytes after move up, and so do the ranges staged after them.
        self.key("i")
        self.term.wait_for(lambda s: mode(s) == "insert", "insert mode")
        self.cmd("0x8")
        self.term.type("aabbc")
        history.append(bytes(model))
        model[8:8] = b"\xaa\xbb\xc0"
        check(3, {0, 1, 2, 8, 9, 10, 0x13, 0x14, 0x15})
        self.key("i")
        self.term.wait_for(lambda s: mode(s) == "overwrite", "overwrite mode")

        # Delete one byte, then a selection of four.
        self.cmd("0x30")
        self.key("x")
        history.append(bytes(model))
        del model[0x30]
        check(4)
        self.cmd("0x40")
        self.key("v", "Right", "Right", "Right")
        self.wait_status(sel=4)
        self.key("Delete")
        history.append(bytes(model))
        del model[0x40:0x44]
        check(5)
        # A deletion before the staged text pulls its range down.
        self.cmd("0x0c")
        self.key("x")
        history.append(bytes(model))
        del model[0x0c]
        check(6, {0, 1, 2, 8, 9, 10, 0x12, 0x13, 0x14})

        # Undo twice, redo once.
        self.key("u")
        model[:] = history.pop()
        check(5, {0, 1, 2, 8, 9, 10, 0x13, 0x14, 0x15})
        undone = history.pop()
        redo_to = bytes(model)
        self.key("u")
        model[:] = undone
        check(4)
        self.key("C-r")
        model[:] = redo_to
        check(5)

        self.key("w")
        self.term.wait_text("saved")
        check(0, set())
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(model))
        self.key("q")
        self.assert_restored()

    def test_shift_selection_and_backspace_in_insert_mode(self):
        data = bytes(range(64))
        path = self.make("s.bin", data)
        self.start("--rw", path)
        self.cmd("0x10")
        self.key("S-Right", "S-Right", "S-Right")
        self.wait_status(cursor=0x13, sel=4)
        self.key("x")
        model = bytearray(data)
        del model[0x10:0x14]
        screen = self.wait_status(size=60, edits=1, sel=0)
        self.assertEqual(bytes_at(screen, 0, 60), bytes(model))
        self.key("i")
        self.term.wait_for(lambda s: mode(s) == "insert", "insert mode")
        self.cmd("0x8")
        self.key("BSpace")
        del model[7]
        screen = self.wait_status(size=59, edits=2, cursor=7)
        self.assertEqual(bytes_at(screen, 0, 59), bytes(model))
        self.key("w")
        self.term.wait_text("saved")
        self.key("q")
        self.assert_restored()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(model))

    def test_quit_with_staged_edits_asks_first(self):
        path = self.make("q.bin", bytes(64))
        self.start("--rw", path)
        self.term.type("ff")
        self.wait_status(edits=1)
        self.key("q")
        self.term.wait_text("1 edits not saved: y quits without saving, w saves and quits")
        self.key("n")
        self.term.wait_text("not quit")
        self.wait_status(edits=1)
        self.key("q")
        self.term.wait_text("edits not saved")
        self.key("w")
        self.assert_restored()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"\xff" + bytes(63))

        for keys in (["q", "y"], [":", "q", "!", "Enter"]):
            self.start("--rw", path)
            self.term.type("12")
            self.wait_status(edits=1)
            self.key(*keys)
            self.assert_restored()
            with open(path, "rb") as f:
                self.assertEqual(f.read(), b"\xff" + bytes(63))

    def test_a_save_that_fails_keeps_the_edits_and_says_why(self):
        os.mkdir(self.path("sub"))
        path = os.path.join(self.path("sub"), "f.bin")
        with open(path, "wb") as f:
            f.write(bytes(range(32)))
        self.start("--rw", path)
        self.term.type("abcd")
        self.wait_status(edits=1)
        self.cmd("w %s/missing/dir/out.bin" % self.dir)
        self.term.wait_text("save failed: cannot open for write")
        self.wait_status(edits=1)
        shutil.rmtree(self.path("sub"))
        self.key("Escape")  # clears the message, so that the next one is w's
        self.term.wait_for(lambda s: "save failed" not in s, "the message cleared")
        self.key("w")
        self.term.wait_text("save failed")
        self.assertIn("modified", self.wait_status(edits=1))
        os.mkdir(self.path("sub"))
        # The path names no file now: saving in place would write another
        # than the one opened, but saving to the path makes it again.
        self.key("Escape")
        self.term.wait_for(lambda s: "save failed" not in s, "the message cleared")
        self.key("w")
        self.term.wait_text("save failed: file replaced on disk")
        self.wait_status(edits=1)
        self.cmd("w %s" % path)
        self.term.wait_text("saved")
        self.wait_status(edits=0)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"\xab\xcd" + bytes(range(2, 32)))
        # Saving under another name shows that file from then on.
        other = self.path("other.bin")
        self.cmd("0x4")
        self.term.type("ee")
        self.cmd("w other.bin")
        self.term.wait_text("now viewing other.bin")
        self.key("q")
        self.assert_restored()
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"\xab\xcd\x02\x03\xee" + bytes(range(5, 32)))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"\xab\xcd" + bytes(range(2, 32)))

    def test_the_second_digit_in_insert_mode_completes_its_byte(self):
        # Keys between the two digits that neither move nor edit: the byte is still one.
        for between in (["I"], ["v"], ["Escape"], ["C-c"], ["F5"], ["I", "I"]):
            with self.subTest(between=between):
                path = self.make("i.bin", bytes.fromhex("00112233"))
                self.start("--rw", path)
                self.key("i")
                self.term.type("a")
                self.wait_status(edits=1, size=5)
                self.key(*between)
                self.term.type("b")
                self.key("Escape")
                self.key("w")
                self.term.wait_text("saved")
                self.key("q")
                self.assert_restored()
                with open(path, "rb") as f:
                    self.assertEqual(f.read().hex(), "ab00112233")

    def test_a_paste_is_data_in_one_edit(self):
        data = bytes(range(0x40, 0x80))
        path = self.make("p.bin", data)
        self.start("--rw", path)
        # Hex column: digits, with white space, line breaks and 0x left out.
        self.term.paste("0xcafe\nde ad\tbe ef\n")
        screen = self.term.wait_text("pasted 6 bytes")
        self.assertEqual(status(screen)[1:], (6, 0, 1))
        # Anything else refuses it whole: nothing staged, nothing saved ("w" is no key here).
        for text, why in (("aa w bb", "'w' is not a hex digit"), ("0xcaf", "an odd number of hex digits (3)"),
                          ("12 34 \u00e9", "0xc3 is not a hex digit")):
            self.term.paste(text)
            screen = self.term.wait_text("paste refused: " + why)
            self.assertEqual(status(screen)[1:], (6, 0, 1))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        # Text column: the text's UTF-8 bytes, line breaks as LF.
        self.key("Tab")
        self.term.paste("\u00e9\u20acx\ny")
        screen = self.term.wait_text("pasted 8 bytes")
        self.assertEqual(status(screen)[1:], (14, 0, 2))
        # Insert mode inserts the paste, however long, as one edit.
        self.key("Tab", "i")
        long = bytes(range(256)) * 6
        self.term.paste(" ".join("%02x" % b for b in long))
        screen = self.term.wait_text("pasted 1536 bytes (inserted)")
        self.assertEqual(status(screen), (len(data) + 1536, 14 + 1536, 0, 3))
        # With edits staged the search reads the file as the screen shows it: the pasted bytes.
        self.key("Escape", "g", "Right")
        self.key("/")
        self.term.type("be ef")
        self.key("Enter")
        self.wait_status(cursor=4)
        # In a prompt it is text: a search pasted in finds the pasted bytes.
        self.key("g")
        self.key("/")
        self.term.paste('"QRS"')
        self.key("Enter")
        logical = bytearray(data)
        logical[0:14] = bytes.fromhex("cafedeadbeef") + "\u00e9\u20acx\ny".encode()
        logical[14:14] = long
        self.wait_status(cursor=logical.index(b"QRS"))
        self.key("u")
        self.wait_status(edits=2)
        self.key("w")
        self.term.wait_text("saved")
        self.key("q")
        self.assert_restored()
        want = bytearray(data)
        want[0:6] = bytes.fromhex("cafedeadbeef")
        want[6:14] = "\u00e9\u20acx\ny".encode()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bytes(want))

    def test_a_paste_that_would_lengthen_an_overwrite_is_refused(self):
        path = self.make("e.bin", bytes(4))
        self.start("--rw", path)
        self.key("Right", "Right")
        self.term.paste("01 02 03")
        self.term.wait_text("paste refused: its 3 bytes run past the end (2 bytes from the cursor; i inserts)")
        self.wait_status(edits=0)
        self.key("q")
        self.assert_restored()

    def test_the_edit_cap_is_a_message(self):
        path = self.make("c.bin", bytes(range(256)) * 8)
        self.start("--rw", path)
        self.term.type("x" * 1001)
        screen = self.term.wait_text("1000 edits are staged")
        self.wait_status(edits=1000, size=2048 - 1000)
        self.key("u")
        self.wait_status(edits=999, size=2048 - 999)
        self.key(":", "q", "!", "Enter")
        self.assert_restored()

    def test_copy_out_writes_and_prints_the_selection(self):
        data = bytes(range(256))
        path = self.make("y.bin", data)
        self.start(path)
        self.cmd("0x10")
        self.key("v")
        self.cmd("0x2f")
        self.wait_status(sel=32)
        self.key("y")
        self.term.type("> %s/raw.bin" % self.dir)
        self.key("Enter")
        self.term.wait_text("wrote 32 bytes")
        with open(self.path("raw.bin"), "rb") as f:
            self.assertEqual(f.read(), data[0x10:0x30])
        self.key("y")
        self.term.type("hex > %s/p.hex" % self.dir)
        self.key("Enter")
        self.term.wait_text("wrote 32 bytes as hex")
        xxd = subprocess.run(["xxd", "-p"], input=data[0x10:0x30], capture_output=True).stdout
        with open(self.path("p.hex"), "rb") as f:
            self.assertEqual(f.read(), xxd)
        peers = {"c": ["xxd", "-i", "-s", "16", "-l", "32", path],
                 "binary": ["xxd", "-b", "-s", "16", "-l", "32", path],
                 "base64": ["base64"]}
        for fmt, peer in peers.items():
            self.key("y")
            self.term.type("%s > %s/out.%s" % (fmt, self.dir, fmt))
            self.key("Enter")
            self.term.wait_text("wrote 32 bytes as " + fmt)
            want = subprocess.run(peer, input=data[0x10:0x30], capture_output=True).stdout
            with open(self.path("out." + fmt), "rb") as f:
                self.assertEqual(f.read(), want, fmt)
        self.key("y")
        self.term.type("python > %s/out.py" % self.dir)
        self.key("Enter")
        self.term.wait_text("wrote 32 bytes as python")
        with open(self.path("out.py")) as f:
            self.assertEqual(eval(f.read()), data[0x10:0x30])
        self.key("y")
        self.term.type("hex")
        self.key("Enter")
        self.term.wait_text(xxd.decode().split("\n")[0])
        self.term.wait_text("press Enter")
        self.key("Enter")
        self.wait_status(sel=32)
        self.key("q")
        self.assert_restored()


class Terminal_(ViewTest):
    def test_resize_redraws_with_rows_that_fit(self):
        path = self.make("r.bin", bytes(range(256)) * 16)
        screen = self.start(path)
        self.assertEqual(row_bytes(screen), 16)
        self.cmd("0x234")
        self.wait_status(cursor=0x234)
        for width, height, want in ((140, 40, 24), (60, 20, 8), (120, 50, 24), (80, 24, 16)):
            self.term.resize(width, height)
            screen = self.term.wait_for(
                lambda s: status_or_none(s) is not None and len(rows(s)) > 1 and
                row_bytes(s) == want and len(s.splitlines()) == height, "%d bytes a row" % want)
            self.assertEqual(status(screen)[1], 0x234)
            self.assertEqual(bytes_at(screen, 0x234, 1), b"\x34")
            for start, data in rows(screen).items():
                self.assertEqual(start % want, 0)
                self.assertEqual(data, (bytes(range(256)) * 16)[start:start + want])
        self.key("q")
        self.assert_restored(resized=True)

    def test_the_terminal_is_restored_after_signals(self):
        path = self.make("s.bin", bytes(100))
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGSEGV, signal.SIGABRT):
            self.start("--rw", path)
            os.kill(self.pid(), sig)
            self.assertEqual(self.ended(), str(128 + sig))
            self.assert_restored()

    def test_ctrl_z_suspends_and_fg_brings_the_view_back(self):
        path = self.make("z.bin", bytes(range(256)))
        self.start(path)
        self.key("Right", "Right")
        self.wait_status(cursor=2)
        self.key("C-z")
        screen = self.term.wait_for(lambda s: status_or_none(s) is None and s.rstrip().endswith("$"),
                                    "the shell after Ctrl-Z")
        self.assertIn("Stopped", screen)
        self.assertEqual(self.term.pane_modes()["alternate_on"], "0")
        self.term.run("fg")
        screen = self.wait_status(cursor=2)
        self.assertEqual(bytes_at(screen, 0, 16), bytes(range(16)))
        self.key("Right")
        self.wait_status(cursor=3)
        self.key("q")
        self.assert_restored()

    def test_jumps_take_the_tools_size_suffixes(self):
        path = self.make("k.bin", bytes(3 << 20))
        self.start(path)
        for typed, want in (("4k", 4096), ("0x1M", 1 << 20), ("+2k", (1 << 20) + 2048), ("end-1K", (3 << 20) - 1024)):
            self.cmd(typed)
            self.wait_status(cursor=want)
        self.cmd("1G")
        screen = self.term.wait_text("past the end: at the last byte")
        self.assertEqual(status(screen)[1], (3 << 20) - 1)
        self.key("q")
        self.assert_restored()

    def test_keys_the_terminal_type_does_not_list_move_and_never_edit(self):
        # TERM=screen (tmux's own default) names no Ctrl-Home, Ctrl-End or
        # Shift+arrows, so their sequences arrive as ESC and plain bytes; the
        # digits among them must not be typed into the file.
        data = bytes(range(64)) * 4
        path = self.make("t.bin", data)
        self.start("--rw", path, env="TERM=screen")
        self.cmd("0x20")
        self.wait_status(cursor=0x20)
        for keys, want in ((["C-End"], dict(cursor=255)), (["C-Home"], dict(cursor=0)),
                           (["S-Right", "S-Right"], dict(cursor=2, sel=3)),
                           (["S-Down"], dict(cursor=18, sel=19)), (["S-Left"], dict(cursor=17, sel=18)),
                           (["S-Up"], dict(cursor=1, sel=2))):
            self.key(*keys)
            screen = self.wait_status(**want)
            self.assertEqual(status(screen)[3], 0, keys)
        self.key("Escape")
        self.wait_status(sel=0)
        self.term.type("ab")
        # Both digits: after the first one alone the byte already reads a1.
        self.term.wait_for(lambda s: bytes_at(s, 0, 4) == bytes([0, 0xab, 2, 3]) and
                           (status_or_none(s) or (0, 0, 0, 0))[3] == 1, "ab typed over 01")
        self.key("w")
        self.term.wait_text("saved")
        self.key("q")
        self.assert_restored()
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data[:1] + b"\xab" + data[2:])

    def test_colours_by_byte_class_and_none_when_asked(self):
        data = b"\x00A \x01\xff" + bytes(11)
        path = self.make("k.bin", data)
        self.start(path)
        colours = hex_cell_colours(self.term.screen(escapes=True), 0)
        classes = [colours[i] for i in range(5)]
        self.assertEqual(len(set(classes)), 5, classes)
        self.key("q")
        self.assert_restored()
        # NO_COLOR set to the empty string counts as unset, as for the tool's other commands.
        self.start(path, env="NO_COLOR=")
        colours = hex_cell_colours(self.term.screen(escapes=True), 0)
        self.assertEqual([colours[i] for i in range(5)], classes)
        self.key("q")
        self.assert_restored()
        for env, args in (("NO_COLOR=1", ()), ("", ("--color=never",))):
            self.start(*args, path, env=env)
            colours = hex_cell_colours(self.term.screen(escapes=True), 0)
            self.assertEqual(set(colours.values()), {None})
            self.key("q")
            self.assert_restored()
