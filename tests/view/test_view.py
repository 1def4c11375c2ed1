"""tbhex view in a real terminal (tmux): what a person sees and what is saved."""

import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import engine
from tmux_terminal import Terminal, bytes_at, inspector, row_bytes, rows, status

TBHEX = os.environ.get("TBHEX_CLI", "tbhex")
GIB = 1 << 30


class ViewTest(unittest.TestCase):
    width, height = 100, 30

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbv-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.term = Terminal(self.dir, self.width, self.height)
        self.addCleanup(self.term.close)
        self.term.run("ulimit -c 0; stty -a > %s/before" % self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def make(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def start(self, *args, env=""):
        """Starts the view in the shell of the pane, its pid written to a file."""
        quoted = " ".join("'%s'" % a for a in args)
        self.term.run("%s sh -c 'echo $$ > %s/pid; exec %s view %s'; stty -a > %s/after; echo view-ended-$?"
                      % (env, self.dir, TBHEX, quoted.replace("'", "'\\''"), self.dir))
        return self.term.wait_for(lambda s: status_or_none(s) is not None, "the view's status line")

    def pid(self):
        with open(self.path("pid")) as f:
            return int(f.read())

    def ended(self):
        """Waits for the view to have exited; returns the exit status text."""
        screen = self.term.wait_for(lambda s: re.search(r"view-ended-\d+", s), "the shell again")
        return re.search(r"view-ended-(\d+)", screen).group(1)

    def assert_restored(self):
        self.ended()
        with open(self.path("before")) as a, open(self.path("after")) as b:
            self.assertEqual(a.read(), b.read())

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
        self.assertIn("read-only", screen)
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
        screen = self.key("PageDown", until=lambda s: status(s)[1] > 0)
        page = status(screen)[1]
        width = row_bytes(screen)
        self.assertEqual(width, 24)  # what fits in 120 columns
        self.assertEqual(page, width * (self.height - 2 - 7))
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
        for keys in (["5"], ["i"], ["x"], ["u"]):
            self.key("Escape")
            self.key(*keys)
            self.term.wait_text("read-only")
        self.key("w")
        self.term.wait_text("read-only")
        self.key("q")
        self.assertEqual(self.ended(), "0")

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
        self.cmd("end")
        self.key("n")
        self.term.wait_text("no match after the cursor")
        self.key("N")
        self.wait_status(cursor=offsets[-1])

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
        self.key("/")
        self.term.type("de ad ?")
        self.key("Enter")
        self.term.wait_text("invalid hex pattern")
        self.key("q")
        self.assert_restored()
