"""tbhex view A B in a real terminal (tmux): the two files side by side with
rows aligned by the alignment, the changed bytes coloured, ] and [ moving
between the changes; every byte shown checked against the files."""

import os
import random
import re
import tempfile
import unittest

from tmux_terminal import Terminal, have_tmux

TBHEX = os.environ.get("TBHEX_CLI", "tbhex")
SIDE = re.compile(r"([0-9a-f]{8})  ((?:[0-9a-f]{2} ?)+)")
# One side at 16 bytes a row with their text: 8 offset digits, 2 blanks, 47
# of hex, 2 blanks and the text between bars; then 5 columns of mark.
SIDE_WIDTH = 77


def sides(line):
    """The (offset, bytes) of each side of a data row, None for a blank side;
    the mark between them."""
    left, mark, right = line[:SIDE_WIDTH], line[SIDE_WIDTH:SIDE_WIDTH + 5].strip(), line[SIDE_WIDTH + 5:]
    out = []
    for part in (left, right):
        m = SIDE.search(part)
        out.append((int(m.group(1), 16), bytes.fromhex(m.group(2).replace(" ", ""))) if m else None)
    return out[0], mark, out[1]


@unittest.skipUnless(have_tmux(), "needs tmux")
class PairView(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        rng = random.Random(1)
        self.a = rng.randbytes(2000)
        # An insert at 500, a delete of 1200..1300.
        self.b = self.a[:500] + b"INSERTED BYTES!!" + self.a[500:1200] + self.a[1300:]
        self.pa, self.pb = os.path.join(self.dir.name, "pa"), os.path.join(self.dir.name, "pb")
        for path, data in ((self.pa, self.a), (self.pb, self.b)):
            with open(path, "wb") as f:
                f.write(data)
        # 160 columns: 16 bytes a row with their text on each side.
        self.term = Terminal(self.dir.name, width=160, height=12)
        self.addCleanup(self.term.close)
        self.term.run("cd %s && %s view pa pb" % (self.dir.name, TBHEX))
        self.screen = self.term.wait_text("difference 0 of 2")

    def rows(self, screen):
        return [sides(line) for line in screen.splitlines()[1:-1] if line.strip()]

    def check_bytes(self, screen):
        """Every side shown holds the file's bytes at its offset."""
        for a_side, mark, b_side in self.rows(screen):
            if a_side:
                self.assertEqual(self.a[a_side[0]:a_side[0] + len(a_side[1])], a_side[1])
            if b_side:
                self.assertEqual(self.b[b_side[0]:b_side[0] + len(b_side[1])], b_side[1])
            if mark == "":  # a copy: the same bytes on both sides
                self.assertEqual(a_side[1], b_side[1])

    def test_rows_aligned_and_the_next_and_previous_difference(self):
        first = self.screen.splitlines()
        self.assertTrue(first[0].startswith("pa") and " pb" in first[0], first[0])
        self.assertEqual(self.rows(self.screen)[0], ((0, self.a[:16]), "", (0, self.a[:16])))
        self.assertIn("copied 1900  inserted 16  deleted 100  replaced 0 by 0", first[-1])
        self.check_bytes(self.screen)

        self.term.type("]")
        s = self.term.wait_text("difference 1 of 2")
        a_side, mark, b_side = self.rows(s)[0]
        self.assertEqual((a_side, mark, b_side), (None, "++", (500, b"INSERTED BYTES!!")))
        self.assertIn("|INSERTED BYTES!!|", s)
        # After the insert, the copy goes on at 500 in A and 516 in B.
        self.assertEqual(self.rows(s)[1], ((500, self.a[500:516]), "", (516, self.a[500:516])))
        self.check_bytes(s)

        self.term.type("]")
        s = self.term.wait_text("difference 2 of 2")
        self.assertEqual(self.rows(s)[0], ((1200, self.a[1200:1216]), "--", None))
        self.check_bytes(s)
        self.term.type("]")
        self.term.wait_text("no more differences below")
        self.term.type("[")
        s = self.term.wait_text("difference 1 of 2")
        self.assertEqual(self.rows(s)[0][2], (500, b"INSERTED BYTES!!"))
        self.term.type("q")
        self.term.wait_for(lambda s: s.rstrip().endswith("$"), "the shell after q")

    def test_changed_bytes_are_coloured(self):
        self.term.type("]")
        s = self.term.wait_for(lambda s: "difference 1 of 2" in s, escapes=True)
        lines = s.splitlines()
        # The inserted bytes in green, the copied ones after them in their
        # byte classes, not green.
        self.assertIn("\x1b[32m49", lines[1].replace("\x1b[1m", ""))
        self.assertNotIn("\x1b[32m", lines[2].replace("\x1b[1m", ""))
        self.term.type("]")
        s = self.term.wait_for(lambda s: "difference 2 of 2" in s, escapes=True)
        self.assertIn("\x1b[31m%02x" % self.a[1200], s.splitlines()[1].replace("\x1b[1m", ""))


if __name__ == "__main__":
    unittest.main()
