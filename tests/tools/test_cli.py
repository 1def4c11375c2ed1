"""The tbhex tool: output against peer tools and the engine's JSON, edits, errors, colour."""

import json
import math
import os
import pty
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import unprivileged

TBHEX = os.environ.get("TBHEX_CLI", "tbhex")


def run(*args, env=None, tool=TBHEX, preexec=None, data=None):
    """The tool with `data` on its standard input (a pipe), or none (/dev/null)."""
    full_env = dict(os.environ)
    full_env.pop("NO_COLOR", None)
    full_env.update(env or {})
    stdin = subprocess.DEVNULL if data is None else None
    return subprocess.run([tool, *map(str, args)], capture_output=True, env=full_env, timeout=60,
                          preexec_fn=preexec, stdin=stdin, input=data)


def peer(*args):
    return subprocess.run(list(map(str, args)), capture_output=True, check=False, timeout=60).stdout


ENGINE_CALLS = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
for name in ("tb_info_json", "tb_page", "tb_ascii_only", "tb_entropy_json"):
    getattr(lib, name).restype = ctypes.c_char_p
lib.tb_page.argtypes = [ctypes.c_int64, ctypes.c_int32, ctypes.c_char_p]
lib.tb_ascii_only.argtypes = [ctypes.c_int64, ctypes.c_int32]
assert lib.tb_open(sys.argv[2].encode()) == 0
print(json.dumps([lib.tb_info_json().decode(), lib.tb_page(7, 5, None).decode(),
                  lib.tb_page(0, 2, b"raw").decode(), lib.tb_ascii_only(32, 17).decode(),
                  lib.tb_entropy_json().decode()]))
"""


def engine_texts(path):
    """The library's own texts for a file, from a separate interpreter (which,
    in a sanitizer build, needs the runtimes preloaded)."""
    env = dict(os.environ)
    if os.environ.get("TBHEX_PRELOAD"):
        env.update(LD_PRELOAD=os.environ["TBHEX_PRELOAD"], ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run([sys.executable, "-c", ENGINE_CALLS, os.environ["TBHEX_LIB"], path],
                         capture_output=True, env=env, check=True, timeout=60).stdout
    return json.loads(out)


def non_overlapping(data, needle, start=0):
    out, at = [], data.find(needle, start)
    while at >= 0:
        out.append(at)
        at = data.find(needle, at + len(needle))
    return out


class Files(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbhex-cli-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.rng = random.Random(6)

    def make(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def sample(self, size=1000):
        text = b'tbhex sample\n\x00\x01 "quoted" \\back\\ DEADBEEF '
        data = bytearray(self.rng.randbytes(size))
        data[0:len(text)] = text
        data[size - 9:size] = b"DEADBEEF\n"
        return bytes(data)

    def ok(self, *args, env=None, status=0, data=None):
        res = run(*args, env=env, data=data)
        self.assertEqual(res.returncode, status, res.stderr)
        self.assertEqual(res.stderr, b"")
        return res.stdout.decode("latin-1")


class PageAndText(Files):
    def test_page_matches_hexdump_for_sizes_offsets_and_row_counts(self):
        # (file size, offset, rows): partial last rows, unaligned starts, the end exactly.
        cases = [(0, 0, 64), (1, 0, 64), (15, 0, 1), (16, 0, 64), (17, 0, 64), (100, 3, 2),
                 (100, 90, 64), (100, 100, 64), (1000, 0x1f1, 7), (40000, 123, 1000)]
        for size, offset, rows in cases:
            with self.subTest(size=size, offset=offset, rows=rows):
                path = self.make("p.bin", bytes(range(256)) * (size // 256) + bytes(range(size % 256)))
                want = peer("hexdump", "-C", "-v", "-s", offset, "-n", min(rows * 16, size - offset), path)
                # hexdump ends with a line holding the offset after the last byte.
                want_lines = want.decode().splitlines()[:-1] if size > offset else []
                got = self.ok("page", path, "-o", offset, "-n", rows)
                self.assertEqual(got.splitlines(), want_lines)

    def test_whole_file_by_default_and_hex_offsets_equal_decimal(self):
        path = self.make("p.bin", self.sample(5000))
        self.assertEqual(len(self.ok("page", path).splitlines()), 313)
        self.assertEqual(self.ok("page", path, "-o", "0x1F0", "--rows", "0x3"),
                         self.ok("page", path, "--offset", "496", "-n", "3"))

    def test_raw_page_matches_xxd_plain(self):
        path = self.make("r.bin", self.sample(333))
        for offset, rows in [(0, 64), (5, 3), (320, 64)]:
            with self.subTest(offset=offset, rows=rows):
                want = peer("xxd", "-p", "-c", "16", "-s", offset, "-l", rows * 16, path)
                self.assertEqual(self.ok("page", path, "--raw", "-o", offset, "-n", rows), want.decode())

    def test_text_shows_printable_characters_of_each_row(self):
        data = self.sample(100)
        path = self.make("t.bin", data)
        got = self.ok("text", path, "-o", 10, "-n", 64).splitlines()
        want = []
        for at in range(10, len(data), 16):
            chars = "".join(chr(b) for b in data[at:at + 16] if 0x20 <= b <= 0x7E)
            want.append(f"{at:08x}  {chars}")
        self.assertEqual(got, want)

    def test_json_is_the_engines_text_unchanged(self):
        path = self.make("j.bin", self.sample(300))
        texts = engine_texts(path)
        commands = [("info",), ("page", "-o", "7", "-n", "5"), ("page", "--raw", "-n", "2"),
                    ("text", "-o", "0x20"), ("entropy",)]
        for args, text in zip(commands, texts):
            with self.subTest(args=args):
                self.assertEqual(self.ok(args[0], path, *args[1:], "--json"), text + "\n")

    def test_info_renders_the_summary(self):
        path = self.make("i.bin", self.sample(4321))
        info = json.loads(self.ok("info", path, "--json"))
        got = self.ok("info", path)
        self.assertIn(f"file      {path}\n", got)
        self.assertIn("size      4321 bytes (0x10e1)\n", got)
        self.assertIn("mode      read-only\n", got)
        self.assertIn(f"entropy   {info['entropy_avg']:.4f} bits per byte\n", got)


class Search(Files):
    def test_offsets_match_a_plain_search_and_grep(self):
        data = self.sample(3000) + b"xxDEADBEEFDEADBEEF" + self.sample(500)
        path = self.make("s.bin", data)
        for args, needle in [(["--text", "DEADBEEF"], b"DEADBEEF"),
                             (["--hex", "de:ad be,ef"], b"\xde\xad\xbe\xef"),
                             (["--text", "DEAD", "--start", "0x20"], b"DEAD"),
                             (["--utf16", "é"], "é".encode("utf-16-le"))]:
            with self.subTest(args=args):
                start = int(args[3], 0) if len(args) > 2 else 0
                want = non_overlapping(data, needle, start)
                lines = self.ok("search", path, *args, status=0 if want else 1).splitlines()
                self.assertEqual([int(l, 16) for l in lines[:-1]], want)
                self.assertEqual(lines[-1], f"{len(want)} match{'es' if len(want) != 1 else ''}"
                                 if want else "no matches")
        grep = peer("grep", "-obUa", "DEADBEEF", path).decode("latin-1")
        grep_offsets = [int(line.split(":")[0]) for line in grep.splitlines()]
        cli = [int(l, 16) for l in self.ok("search", path, "--text", "DEADBEEF").splitlines()[:-1]]
        self.assertEqual(cli, grep_offsets)

    def test_several_files_max_count_and_quiet_as_grep(self):
        a = self.make("a.bin", b"xxDEADyyDEADzzDEAD")
        b = self.make("b.bin", b"nothing here")
        c = self.make("c.bin", b"DEAD" + bytes(30) + b"DEAD")
        files = [a, b, c]

        def grep(*args):
            # grep -ob prints FILE:OFFSET:MATCH with several files, OFFSET:MATCH with one.
            res = subprocess.run(["grep", "-obUa", *args, "DEAD", *files], capture_output=True)
            return [(l.split(":")[0], int(l.split(":")[1])) for l in res.stdout.decode().splitlines()], \
                res.returncode

        def ours(*args, status=0):
            lines = self.ok("search", *files, "--text", "DEAD", "-d", *args, status=status).splitlines()
            return [(l.split(":")[0], int(l.split(":")[1])) for l in lines]

        want, code = grep()
        self.assertEqual((ours(), 0), (want, code))
        # grep -m counts lines; -m counts matches, per file as grep does.
        self.assertEqual(ours("-m", "2"), [(a, 2), (a, 8), (c, 0), (c, 34)])
        self.assertEqual(self.ok("search", *files, "--text", "DEAD", "--count").splitlines(),
                         [f"{a}:3", f"{b}:0", f"{c}:2"])
        # One file keeps its summary line; -m cuts the listing and says so.
        self.assertEqual(self.ok("search", a, "--text", "DEAD", "-m", "1").splitlines(),
                         ["00000002", "1 of 3 matches listed (-m 1)"])
        self.assertEqual(self.ok("search", a, "--text", "DEAD", "-m", "1", "--count"), "1\n")
        # -q prints nothing; its status is grep -q's, also when a later file is missing.
        missing = os.path.join(self.dir, "missing.bin")
        for args, status in [([a, b], 0), ([b], 1), ([b, missing], 2), ([a, missing], 0)]:
            with self.subTest(args=args):
                res = run("search", *args, "--text", "DEAD", "-q")
                grep_q = subprocess.run(["grep", "-qa", "DEAD", *args], capture_output=True).returncode
                self.assertEqual((res.returncode, res.stdout), (status, b""))
                self.assertEqual(res.returncode, grep_q)
        # A file that cannot be read is told and the others are still searched (status 2, as grep).
        res = run("search", missing, a, "--text", "DEAD", "-d")
        self.assertEqual(res.returncode, 2)
        self.assertEqual(res.stdout.decode().splitlines()[0], f"{a}:00000002")
        self.assertIn("missing.bin", res.stderr.decode())
        # JSON: one object a line, each naming its file.
        docs = [json.loads(l) for l in self.ok("search", a, c, "--text", "DEAD", "--json").splitlines()]
        self.assertEqual([(d["file"], d["total"]) for d in docs], [(a, 3), (c, 2)])

    def test_context_marks_the_match_among_its_neighbours(self):
        data = b"0123456789abcdefghij" + b"NEEDLE" + b"klmnopqrstuvwxyz01234"
        path = self.make("c.bin", data)
        line = self.ok("search", path, "--text", "NEEDLE", "--context").splitlines()[0]
        before = " ".join(f"{b:02x}" for b in data[4:20])
        match = " ".join(f"{b:02x}" for b in b"NEEDLE")
        after = " ".join(f"{b:02x}" for b in data[26:42])
        self.assertEqual(line, f"00000014  {before} [{match}] {after}  |{data[4:42].decode()}|")
        # Near the start there are fewer bytes before the match.
        first = self.ok("search", path, "--hex", "30 31", "--context").splitlines()[0]
        self.assertTrue(first.startswith("00000000  [30 31] 32 33"), first)

    def test_long_match_context_shows_the_same_bytes_in_both_columns(self):
        # The engine's hex context stops at 128 bytes; its text context runs further.
        needle = bytes(range(0x41, 0x5b)) * 4  # 104 bytes
        data = b"0123456789abcdefghij" + needle + b"klmnopqrstuvwxyz"
        path = self.make("l.bin", data)
        line = self.ok("search", path, "--hex", needle.hex(), "--context").splitlines()[0]
        window = data[4:4 + 128]
        hex_part, text_part = line[10:].split("  |")
        self.assertEqual(bytes.fromhex(hex_part.replace("[", "").replace("]", "")), window)
        self.assertEqual(text_part, window.decode() + "|")

    def test_truncated_search_says_so_and_json_lists_the_stored_matches(self):
        path = self.make("z.bin", bytes(20000))
        lines = self.ok("search", path, "--hex", "00").splitlines()
        self.assertEqual(len(lines), 10001)
        self.assertEqual(lines[-1], "10000 of 20000 matches listed (the first 10000 are kept)")
        doc = json.loads(self.ok("search", path, "--hex", "00", "--json"))
        self.assertEqual((doc["count"], doc["total"], doc["truncated"], len(doc["matches"])),
                         (10000, 20000, 1, 10000))
        self.assertEqual(doc["matches"][9999], {"offset": "0x%016x" % 9999})

    def test_json_context_keeps_the_engines_escaping(self):
        path = self.make("q.bin", b'say "hi" \\ now')
        doc = json.loads(self.ok("search", path, "--text", "hi", "--context", "--json"))
        self.assertEqual(doc["matches"], [{"offset": "0x%016x" % 5,
                                           "context_hex": b'say "hi" \\ now'.hex(),
                                           "context_ascii": 'say "hi" \\ now'}])


class DiffAndEntropy(Files):
    def test_diff_runs_agree_with_cmp(self):
        data = self.sample(2000)
        other = bytearray(data)
        for at in (0, 5, 6, 7, 100, 1999):
            other[at] ^= 0xFF
        other[300:400] = bytes(b ^ 0x55 for b in other[300:400])  # a run longer than 64 bytes
        a, b = self.make("a.bin", data), self.make("b.bin", bytes(other))
        cmp_lines = peer("cmp", "-l", a, b).decode().split("\n")
        want = {int(l.split()[0]) - 1: (int(l.split()[1], 8), int(l.split()[2], 8)) for l in cmp_lines if l}
        got = {}
        lines = self.ok("diff", a, b, status=1).splitlines()
        self.assertEqual(lines[0].split(), ["offset", a, b])
        for line in lines[1:-1]:
            # offset, then each side: its hex (47 columns) and its text between bars.
            m = re.fullmatch(r"([0-9a-f]{8})  (.{47})  \|(.*?)\| *  (.{47})  \|(.*)\|", line)
            self.assertIsNotNone(m, line)
            offset, mine, mine_text, theirs, theirs_text = m.groups()
            mine, theirs = bytes.fromhex(mine), bytes.fromhex(theirs)
            text = lambda bs: "".join(chr(x) if 0x20 <= x < 0x7F else "." for x in bs)
            self.assertEqual((mine_text, theirs_text), (text(mine), text(theirs)))
            for i, (x, y) in enumerate(zip(mine, theirs)):
                got[int(offset, 16) + i] = (x, y)
        self.assertEqual(got, want)
        self.assertEqual(lines[-1], f"{len(want)} differing bytes in 6 runs")

    def test_diff_context_shows_the_equal_rows_around_each_run(self):
        data = self.sample(3000)
        other = bytearray(data)
        for at in (100, 140, 600, 601, 2990):
            other[at] ^= 0x20
        a, b = self.make("a.bin", data), self.make("b.bin", bytes(other))
        differing = [i for i in range(len(data)) if data[i] != other[i]]
        for rows in (1, 2, 3):
            with self.subTest(rows=rows):
                lines = self.ok("diff", a, b, "--context", rows, status=1).splitlines()
                self.assertEqual(lines[-1], "5 differing bytes in 4 runs")
                covered, hunks, seen = set(), 1, []
                for line in lines[1:-1]:
                    if line == "--":
                        hunks += 1
                        continue
                    m = re.fullmatch(r"([0-9a-f]{8})  (.{47})  \|.*?\| *  (.{47})  \|.*\|", line)
                    offset, mine, theirs = int(m[1], 16), bytes.fromhex(m[2]), bytes.fromhex(m[3])
                    # Each side shows its own file's bytes.
                    self.assertEqual((mine, theirs), (data[offset:offset + len(mine)],
                                                      bytes(other[offset:offset + len(theirs)])))
                    seen.append(offset)
                    covered |= set(range(offset, offset + len(mine)))
                self.assertEqual(seen, sorted(seen))
                # Every differing byte with 16 bytes a row on either side, as far as the file goes.
                want = {i for p in differing for i in range(max(0, p - 16 * rows), min(len(data), p + 1 + 16 * rows))}
                self.assertEqual(covered, want)
                # Hunks are parted by "--" where their context does not meet.
                self.assertEqual(hunks, sum(1 for i in want if i - 1 not in want))

    def test_diff_totals_count_past_the_table_as_cmp_does(self):
        # Every other byte differs: 15000 one-byte runs, more than the 10000 the table keeps,
        # and a longer OTHER whose extra bytes are no differences.
        data = self.sample(30000)
        other = bytearray(data)
        for at in range(0, 30000, 2):
            other[at] ^= 0x01
        a, b = self.make("a.bin", data), self.make("b.bin", bytes(other) + b"extra")
        cmp_count = len(peer("cmp", "-l", a, b).decode().splitlines())
        self.assertEqual(cmp_count, 15000)
        res = run("diff", a, b)
        self.assertEqual(res.returncode, 1)
        self.assertEqual(res.stdout.decode().splitlines()[-1],
                         f"{cmp_count} differing bytes in 15000 runs (the first 10000 runs are listed)")
        self.assertEqual(res.stderr.decode(), f"tbhex: EOF on {a} after byte 30000\n")
        doc = json.loads(run("diff", a, b, "--json").stdout)
        self.assertEqual((doc["count"], doc["differing_bytes"], doc["differing_runs"], doc["other_size"]),
                         (10000, cmp_count, 15000, 30005))

    def test_diff_of_equal_files_and_of_a_longer_file(self):
        data = self.sample(100)
        a, b = self.make("a.bin", data), self.make("b.bin", data + bytes(10))
        self.assertEqual(self.ok("diff", a, a), "no differing bytes\n")
        res = run("diff", a, b)
        self.assertEqual((res.returncode, res.stdout.decode(), res.stderr.decode()),
                         (1, "no differing bytes before the end of the shorter file\n",
                          f"tbhex: EOF on {a} after byte 100\n"))
        doc = json.loads(self.ok("diff", a, self.make("c.bin", b"X" + data[1:]), "--json", status=1))
        self.assertEqual(doc, {"count": 1, "size": 100, "other_size": 100, "differing_bytes": 1, "differing_runs": 1,
                               "runs": [{"offset": "0x" + "0" * 16, "this_hex": data[:1].hex(),
                                         "other_hex": "58"}]})

    def test_entropy_shows_the_engines_figures_the_profile_and_the_histogram(self):
        # Zeros, then random bytes: the profile's left half is empty and its right half full;
        # three rare values show in the histogram as the lowest bars.
        data = bytes(32768) + self.rng.randbytes(32768) + b"\x41" * 10
        path = self.make("e.bin", data)
        doc = json.loads(self.ok("entropy", path, "--json"))
        got = self.ok("entropy", path).encode("latin-1").decode()
        self.assertIn(f"sampled  {doc['sampled_bytes']} bytes in 8 chunks: average {doc['entropy_avg']:.4f}, "
                      f"minimum {doc['entropy_min']:.4f}, maximum {doc['entropy_max']:.4f}", got)
        self.assertIn(f"entropy along the file: {len(data)} bytes in 64 columns, bits per byte "
                      f"(whole file {shannon(data):.4f})", got)
        chart = re.findall(r"^(\d) \|(.*)$", got, re.M)
        self.assertEqual([row for row, _ in chart], list("87654321"))
        # Each of the 64 columns is the entropy of its quarter of the 256 blocks, an eighth of a row a step.
        starts = [len(data) * k // 256 for k in range(257)]
        heights = [shannon(data[starts[4 * i]:starts[4 * i + 4]]) for i in range(64)]
        cells = " \u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588"
        for row, line in chart:
            want = "".join(cells[max(0, min(8, math.floor((h - int(row) + 1) * 8 + 0.5)))] for h in heights)
            self.assertEqual(line, want)
        self.assertEqual(chart[0][1][:31], " " * 31)  # the zeros
        self.assertEqual(chart[-1][1][33:63], "\u2588" * 30)  # random bytes

        small = self.make("h.bin", bytes(1000) + b"A" * 10 + b"\xff")
        got = self.ok("entropy", small).encode("latin-1").decode()
        self.assertIn("byte histogram: 3 of 256 values occur; the most frequent 0x00, 1000 times (log scale)", got)
        rows = dict(re.findall(r"^  0x([0-9a-f])0 (.*)$", got, re.M))
        self.assertEqual(len(rows), 16)
        cells = {int(hi + lo, 16): rows[hi][2 * int(lo, 16)] for hi in rows for lo in "0123456789abcdef"}
        self.assertEqual(cells[0x00], "\u2588")
        self.assertEqual(cells[0xff], "\u2581")  # once: the lowest bar, not nothing
        self.assertIn(cells[0x41], "\u2582\u2583\u2584\u2585")
        self.assertEqual({v for v, c in cells.items() if c != " "}, {0x00, 0x41, 0xff})

    def test_plot_writes_the_profile_and_histogram_as_svg_and_png(self):
        import xml.etree.ElementTree as ET
        data = bytes(20000) + self.rng.randbytes(20000) + b"\x7f" * 3
        path = self.make("p.bin", data)
        svg = os.path.join(self.dir, "p.svg")
        self.assertEqual(self.ok("entropy", path, "--plot", svg), f"wrote {svg}\n")
        root = ET.parse(svg).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        bars = {t.text.split(":")[0]: int(t.text.split(":")[1]) for t in root.iter(ns + "title")}
        self.assertEqual(bars, {f"0x{v:02x}": data.count(bytes([v])) for v in range(256) if bytes([v]) in data})
        points = root.find(ns + "polygon").get("points").split()
        self.assertEqual(len(points), 256 + 2)
        # Block k's point: its entropy, in the panel 200 pixels high for 8 bits.
        block = data[:len(data) // 256]
        self.assertAlmostEqual(float(points[1].split(",")[1]), 40 + 200 * (1 - shannon(block) / 8), places=0)

        png = os.path.join(self.dir, "p.png")
        self.ok("entropy", path, "--plot", png)
        width, height, pixels = read_png(png)
        self.assertEqual((width, height), (848, 540))
        # The histogram's bars stand on its axis: one for 0x00, none for 0x01..., one for 0x7f.
        bottom = 300 + 200 - 1
        orange = (0xe6, 0x55, 0x0d)
        self.assertEqual(pixels[bottom][60 + 0 * 3], orange)
        self.assertEqual(pixels[bottom][60 + 0x7f * 3 + 1], orange)
        # Random bytes hold nearly every value: count the columns of the bars drawn.
        drawn = {x // 3 for x in range(768) if pixels[bottom][60 + x] == orange}
        self.assertEqual(drawn, {v for v in range(256) if bytes([v]) in data})
        res = run("entropy", path, "--plot", os.path.join(self.dir, "p.gif"))
        self.assertEqual((res.returncode, res.stderr.decode()),
                         (1, f"tbhex: cannot tell the image format of {self.dir}/p.gif: name it .svg or .png\n"))


def shannon(data):
    counts = [data.count(bytes([v])) for v in range(256)]
    return -sum(c / len(data) * math.log2(c / len(data)) for c in counts if c)


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB PNG, its filters undone."""
    import struct
    import zlib
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat = 8, b""
    while at < len(blob):
        length, kind = struct.unpack(">I4s", blob[at:at + 8])
        body = blob[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw, stride, rows, prev = zlib.decompress(idat), 3 * width, [], bytearray(3 * width)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b, c = prev[i], prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, 3)])
        prev = line
    return width, height, rows


class Edit(Files):
    def test_preview_writes_nothing_and_shows_the_rows_around_each_edit(self):
        data = self.sample(200)
        path = self.make("e.bin", data)
        got = self.ok("edit", path, "--write", "0x10:dead", "--insert", "0:ffee", "--delete", "4:0x3")
        edited = bytearray(data)
        edited[16:18] = b"\xde\xad"
        edited[0:0] = b"\xff\xee"
        del edited[4:7]
        self.assertIn("  write  0x000000000010  2 bytes  dead\n", got)
        self.assertIn("  insert 0x000000000000  2 bytes  ffee\n", got)
        self.assertIn("  delete 0x000000000004  3 bytes\n", got)
        self.assertIn("size     199 bytes (was 200)\n", got)
        ref = self.make("ref.bin", bytes(edited))
        want = peer("hexdump", "-C", "-v", ref).decode().splitlines()[:-1]
        # Each edit lands in the first two rows (the write moved by the
        # insertion and the deletion): the rows up to one past it are shown.
        self.assertIn("\n".join(want[:3]) + "\nnothing written", got)
        self.assertNotIn(want[3], got)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)

    def test_out_and_in_place_save_the_edited_bytes(self):
        data = self.sample(300)
        path = self.make("e.bin", data)
        out = os.path.join(self.dir, "out.bin")
        self.ok("edit", path, "--insert", "300:0a0b", "--delete", "0:10", "--out", out)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), data[10:] + b"\x0a\x0b")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data)
        doc = json.loads(self.ok("edit", path, "--write", "1:00 01", "--in-place", "--json"))
        self.assertEqual(doc["staged"], [{"op": "write", "offset": "0x000000000001", "len": 2, "bytes": "0001"}])
        self.assertEqual((doc["saved"], doc["size"]), (path, 300))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data[:1] + b"\x00\x01" + data[3:])

    def test_out_naming_the_file_itself_saves_in_place(self):
        path = self.make("self.bin", b"abcdef")
        self.ok("edit", path, "--write", "0:5a", "--out", os.path.join(self.dir, ".", "self.bin"))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"Zbcdef")

    def test_edit_offsets_are_read_like_the_other_offsets(self):
        path = self.make("z.bin", b"abcdef")
        self.ok("edit", path, "--write", "0" * 40 + "1:42", "--delete", "0x0000000000000000000004:0x2",
                "--in-place")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"aBcd")

    def test_edits_outside_the_file_are_refused_and_nothing_is_saved(self):
        path = self.make("small.bin", b"0123456789")
        for args, message in [
            (["--write", "10:41"], "--write at 10 (0xa) is past the end of the file (10 bytes)"),
            (["--write", "8:414243"], "--write of 3 bytes at 8 (0x8) runs past the end of the file (10 bytes)"),
            (["--insert", "11:41"], "--insert at 11 (0xb) is past the end of the file (10 bytes)"),
            (["--delete", "5:6"], "--delete of 6 bytes at 5 (0x5) runs past the end of the file (10 bytes)"),
            (["--insert", "0:4142", "--write", "10:4142"], None),  # fits after the insertion
            (["--write", "1:zz"], 'invalid hex bytes: zz ("zz" at position 1: not a hex digit)'),
            (["--write", "1:0x7f,0x45"], 'invalid hex bytes: 0x7f,0x45 ("0x7f" at position 1: '
                                         'write the bytes without 0x: "7f,45")'),
            (["--write", "1:41??"], "wildcards not allowed in patch bytes"),
        ]:
            with self.subTest(args=args):
                res = run("edit", path, *args, "--in-place")
                if message is None:
                    self.assertEqual(res.returncode, 0, res.stderr)
                    with open(path, "wb") as f:
                        f.write(b"0123456789")
                    continue
                self.assertEqual((res.returncode, res.stderr.decode()), (1, f"tbhex: {message}\n"))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"0123456789")


TROUBLE = "2 without the usage"
COMMANDS = ("info", "page", "text", "search", "diff", "entropy", "inspect", "edit", "patch", "strings")


class Errors(Files):
    def test_bad_input_gives_one_message_and_a_status(self):
        path = self.make("f.bin", b"hello world\n")
        missing = os.path.join(self.dir, "missing.bin")
        cases = [
            ([], 2, "missing command"),
            (["frobnicate", path], 2, "unknown command: frobnicate (and no file of that name)"),
            (["--frob"], 2, "unknown option: --frob"),
            (["info", path, "extra"], 2, "unexpected argument: extra"),
            (["page", path, "--frob"], 2, "unknown option: --frob"),
            (["page", path, "-o"], 2, "option -o needs a value"),
            (["page", path, "--raw=1"], 2, "option --raw takes no value"),
            (["info", path, "--json=yes"], 2, "option --json takes no value"),
            (["edit", path, "--in-pl=1"], 2, "option --in-place takes no value"),
            (["page", path, "-o", "12abc"], 2, "invalid offset: 12abc"),
            (["page", path, "-o", "-1"], 2, "invalid offset: -1"),
            (["page", path, "-o", "0x8000000000000000"], 2, "invalid offset: 0x8000000000000000"),
            (["page", path, "-n", "0"], 2, "invalid row count: 0"),
            (["page", path, "-c", "257"], 2, "invalid column count: 257 (1 to 256)"),
            (["page", path, "-l", "1x"], 2, "invalid length: 1x"),
            (["page", path, "-s", "-13"], 1, "offset -13 reaches before the start of the file (12 bytes)"),
            (["page", path, "-C", "-c", "8"], 2, "-C is hexdump -C's layout: it takes no -c, -g or -d"),
            (["page", path, "--format", "rot13"], 2, "unknown format: rot13 (hex, c, python, base64 or binary)"),
            (["page", path, "--color=sometimes"], 2, "invalid --color: sometimes (auto, always or never)"),
            (["page", "/dev/zero"], 1, "/dev/zero is a character device, which may never end: give -l LENGTH, "
                                       "or a part of it (head -c LENGTH /dev/zero | tbhex ...)"),
            (["search", "/dev/zero", "--hex", "00"], TROUBLE, "/dev/zero is a character device, which may never "
                                                             "end: give -l LENGTH, or a part of it (head -c LENGTH "
                                                             "/dev/zero | tbhex ...)"),
            (["text", path, "--raw"], 2, "unknown option: --raw"),
            (["text", path, "-g", "2"], 2, "unknown option: -g"),
            (["page", path, "-o", "13"], 1, "offset 13 (0xd) is past the end of the file (12 bytes)"),
            (["page", missing], 1, f"cannot open file: {missing} (No such file or directory)"),
            (["info", self.dir], 1, f"mmap failed: {self.dir} (No such device)"),
            (["search", path], 2, "missing pattern: give --hex, --text or --utf16"),
            (["search", path, "--hex", "41", "--text", "A"], 2, "give one of --hex, --text and --utf16"),
            (["search", path, "--hex", "4"], TROUBLE, 'invalid hex pattern: 4 ("4" at position 1: a digit without its pair)'),
            (["search", path, "--hex", "41 4x 42"], TROUBLE,
             'invalid hex pattern: 41 4x 42 ("4x" at position 4: a digit without its pair)'),
            (["search", path, "--hex", "41,?4"], TROUBLE,
             'invalid hex pattern: 41,?4 ("?4" at position 4: "??" is a wildcard pair)'),
            (["search", path, "--hex", ": ,"], TROUBLE, "invalid hex pattern: : , (no hex digit pairs)"),
            (["search", path, "--hex", "0x7f 0x45"], TROUBLE,
             'invalid hex pattern: 0x7f 0x45 ("0x7f" at position 1: write the bytes without 0x: "7f 45")'),
            (["search", path, "--hex", "0xzz"], TROUBLE,
             'invalid hex pattern: 0xzz ("0xzz" at position 1: write the bytes without 0x)'),
            (["search", path, "--text", ""], TROUBLE, "empty or too-long ascii pattern"),
            (["search", path, "--text", "a", "--start", "99"], TROUBLE,
             "start offset 99 (0x63) is past the end of the file (12 bytes)"),
            (["search", missing, "--text", "a"], TROUBLE, f"cannot open file: {missing} (No such file or directory)"),
            (["diff", path], 2, "missing OTHER"),
            (["diff", path, missing], TROUBLE, f"cannot open compare file: {missing} (No such file or directory)"),
            (["diff", "-", "-"], 2, "only one of FILE and OTHER can be standard input"),
            (["patch", path], 2, "give --in-place or --out PATH"),
            (["patch", "--in-place"], 2, "without FILE, give --out PATH"),
            (["inspect", path, "12x"], 2, "invalid offset: 12x"),
            (["inspect", path, "13"], 1, "offset 13 is outside the file (12 bytes)"),
            (["edit", path, "--delete", "3"], 2, "--delete needs OFFSET:LENGTH, got: 3"),
            (["edit", path, "--write", "x:41"], 2, "invalid offset in --write x:41"),
            (["edit", path, "--in-place", "--out", missing], 2, "give --in-place or --out, not both"),
            (["edit", path, "--write", "0:41", "--out", os.path.join(missing, "x")], 1, None),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                # search and diff answer with their status: 2 is also their trouble, without the usage.
                usage = status == 2
                status = 2 if status == TROUBLE else status
                res = run(*args)
                err = res.stderr.decode()
                self.assertEqual(res.returncode, status, err)
                self.assertEqual(res.stdout, b"")
                self.assertNotIn("Traceback", err)
                first = err.splitlines()[0]
                if message is None:
                    self.assertTrue(first.startswith("tbhex: cannot open for write: "), first)
                else:
                    self.assertEqual(first, "tbhex: " + message)
                # A usage error adds the usage; any other error is the one line.
                self.assertEqual(len(err.splitlines()) > 1, usage, err)
                if usage:
                    self.assertIn("usage: tbhex ", err)

    def test_an_unreadable_file_is_refused(self):
        # Root reads a file whatever its mode: the tool runs as an unprivileged
        # account, from a copy that account can reach, with its library beside it.
        stage = unprivileged.stage(self, self.dir)
        tool = shutil.copy2(TBHEX, stage.path("tbhex"))
        shutil.copy2(os.environ["TBHEX_LIB"], stage.path("libtbhex.so.1"))
        unreadable = stage.path("locked.bin")
        with open(unreadable, "wb") as f:
            f.write(b"x")
        os.chmod(unreadable, 0)
        res = run("page", unreadable, tool=tool, env={"LD_LIBRARY_PATH": stage.dir}, preexec=stage.demote)
        self.assertEqual((res.returncode, res.stdout, res.stderr.decode()),
                         (1, b"", f"tbhex: cannot open file: {unreadable} (Permission denied)\n"))

    def test_every_command_has_help(self):
        for command in COMMANDS:
            with self.subTest(command=command):
                out = self.ok(command, "--help")
                self.assertTrue(out.startswith(f"usage: tbhex {command} "), out)
                if command == "strings":
                    self.assertNotIn("--json", out)
                else:
                    self.assertIn("--json", out)
        overview = self.ok("--help")
        for command in COMMANDS:
            self.assertIn(f"  {command} ", overview)
        # Each command's line in the overview is a whole sentence, wrapped
        # beside the names rather than cut at the summary's first line break.
        listing = overview.split("commands:\n", 1)[1].split("\n\n", 1)[0]
        entries = re.split(r"\n(?=  \S)", listing)
        self.assertGreaterEqual(len(entries), len(COMMANDS))
        for entry in entries:
            with self.subTest(entry=entry):
                self.assertTrue(entry.rstrip().endswith("."), entry)
                self.assertTrue(all(len(line) <= 79 for line in entry.splitlines()), entry)


class Colour(Files):
    def on_terminal(self, args, env):
        pid, fd = pty.fork()
        if pid == 0:
            os.environ.pop("NO_COLOR", None)
            os.environ.update(env)
            os.execv(TBHEX, [TBHEX, *args])
        chunks = []
        while True:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        return b"".join(chunks)

    def test_colour_only_on_a_terminal_without_no_color(self):
        path = self.make("c.bin", b"\x00\x01AB" * 8)
        escape = re.compile(rb"\x1b\[[0-9;]*m")
        for args in (["page", path], ["search", path, "--text", "AB", "--context"], ["entropy", path]):
            with self.subTest(args=args):
                coloured = self.on_terminal(args, {})
                self.assertRegex(coloured, escape)
                plain = self.on_terminal(args, {"NO_COLOR": "1"})
                self.assertNotRegex(plain, escape)
                # Colour adds escapes only: without them the text is the plain text.
                self.assertEqual(escape.sub(b"", coloured), plain)
                self.assertNotRegex(run(*args).stdout, escape)
        # NO_COLOR counts when it is set to something: set and empty, it does not.
        self.assertRegex(self.on_terminal(["page", path], {"NO_COLOR": ""}), escape)


if __name__ == "__main__":
    unittest.main()
