"""The tbhex Python package: values, editing and saving, errors as exceptions."""

import datetime
import errno
import gc
import inspect
import os
import pathlib
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

import tbhex
import unprivileged

SYSTEM_PYTHON = "/usr/bin/python3"
ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BINDING = os.path.join(ROOT, "bindings", "python")


def runs_of(a, b):
    """Runs of differing positions, at most 64 bytes each; the shorter side reads as zeros."""
    size = max(len(a), len(b))
    a, b = a.ljust(size, b"\0"), b.ljust(size, b"\0")
    runs = []
    for i in range(size):
        if a[i] == b[i]:
            continue
        if runs and runs[-1][0] + len(runs[-1][1]) == i and len(runs[-1][1]) < 64:
            off, x, y = runs[-1]
            runs[-1] = (off, x + a[i:i + 1], y + b[i:i + 1])
        else:
            runs.append((i, a[i:i + 1], b[i:i + 1]))
    return runs


def non_overlapping(data, needle):
    out, at = [], data.find(needle)
    while at >= 0:
        out.append(at)
        at = data.find(needle, at + len(needle))
    return out


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tbhex-py-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.rng = random.Random(42)

    def make(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def content(self, path):
        with open(path, "rb") as f:
            return f.read()


class Reading(Base):
    def test_views_return_parsed_values(self):
        path = self.make("v.bin", b'Hello "tbhex"\\\x00\x01' + bytes(range(0x30, 0x50)))
        with tbhex.File(path) as f:
            self.assertEqual(f.size(), 48)
            info = f.info()
            self.assertEqual((info["name"], info["size"], info["is_rw"], info["modified"]), (path, 48, 0, 0))
            self.assertIsInstance(info["entropy_avg"], float)
            page = f.page(0, 2)
            self.assertEqual(page[0], {"off": 0,
                                       "hex": "48 65 6c 6c 6f 20 22 74  62 68 65 78 22 5c 00 01",
                                       "ascii": 'Hello "tbhex"\\..'})
            self.assertEqual(f.page(16, 1, raw=True),
                             [{"off": 16, "bytes_hex": bytes(range(0x30, 0x40)).hex()}])
            self.assertEqual(f.text(0, 1), [{"off": 0, "text": 'Hello "tbhex"\\'}])
            entropy = f.entropy()
            self.assertEqual(sorted(entropy), ["buckets", "entropy_avg", "entropy_max", "entropy_min",
                                               "sampled_bytes"])
            self.assertEqual(len(entropy["buckets"]), 16)

    def test_read_returns_the_bytes_across_page_boundaries(self):
        data = self.rng.randbytes(40000)
        with tbhex.File(self.make("r.bin", data)) as f:
            for offset, length in [(0, None), (0, 16000), (15999, 2), (123, 33333), (39990, 100), (40000, 5)]:
                with self.subTest(offset=offset, length=length):
                    end = len(data) if length is None else offset + length
                    self.assertEqual(f.read(offset, length), data[offset:end])

    def test_search_gives_offsets_and_the_truncated_flag(self):
        noise = self.rng.randbytes(5000).replace(b"A", b"a")
        data = noise + b"xABABAB" + noise[:100]
        with tbhex.File(self.make("s.bin", data)) as f:
            at = data.index(b"xABABAB") + 1
            self.assertEqual(f.search("41 42"), tbhex.SearchResult([at, at + 2, at + 4], False, 3))
            self.assertEqual(f.search("ABAB", mode="ascii").offsets, [at])
            self.assertEqual(f.search(b"AB", mode="ascii", start=at + 1).offsets, [at + 2, at + 4])
            self.assertEqual(f.search("A", mode="utf16"), ([], False, 0))
        with tbhex.File(self.make("z.bin", bytes(20000))) as f:
            offsets, truncated, total = f.search("00")
            self.assertEqual((offsets, truncated, total), (list(range(10000)), True, 20000))

    def test_match_context_holds_the_bytes_around_a_match(self):
        data = bytes(range(100))
        with tbhex.File(self.make("c.bin", data)) as f:
            f.search("03 04 05 06")
            self.assertEqual(f.match_context(0), data[0:23])
            # An index out of range is the caller's, as for any sequence.
            for index in (1, -1, 2**40):
                with self.subTest(index=index):
                    with self.assertRaisesRegex(IndexError, f"^match index out of range: {index} \\(1 stored\\)$") as caught:
                        f.match_context(index)
                    self.assertNotIsInstance(caught.exception, tbhex.TbhexError)

    def test_compare_returns_runs_sizes_and_totals_up_to_the_shorter_end(self):
        data = self.rng.randbytes(3000)
        other = bytearray(data)
        for at in (0, 1, 2, 700, 2999):
            other[at] ^= 0x80
        other[1000:1150] = bytes(150)
        other += b"tail"
        many = bytearray(data * 12)  # 36000 bytes, one in three changed: 12000 runs
        for at in range(0, len(many), 3):
            many[at] ^= 1
        for mine, theirs in ((data, bytes(other)), (bytes(other), data), (data * 12, bytes(many))):
            with self.subTest(sizes=(len(mine), len(theirs))):
                common = min(len(mine), len(theirs))
                want = runs_of(mine[:common], theirs[:common])
                with tbhex.File(self.make("a.bin", mine)) as f:
                    got = f.compare(self.make("b.bin", theirs))
                self.assertIsInstance(got, tbhex.CompareResult)
                self.assertEqual(got.runs, want[:10000])
                self.assertEqual((got.size, got.other_size), (len(mine), len(theirs)))
                self.assertEqual((got.differing_bytes, got.differing_runs),
                                 (sum(x != y for x, y in zip(mine, theirs)), len(want)))

class Finding(Base):
    def test_find_rfind_and_in_answer_as_bytes_does(self):
        # Overlapping runs, a match at each end, and one more than 1 MiB from
        # the end, so that rfind needs more than its first window.
        data = bytearray(self.rng.randbytes(3 << 20).replace(b"\x7f", b"\x00").replace(b"ELF", b"EL."))
        for at, piece in ((0, b"\x7fELF"), (1000, b"aaaa"), (len(data) - 3, b"ELF"), (5000, b"\x7fELF")):
            data[at:at + len(piece)] = piece
        data = bytes(data)
        n = len(data)
        cases = [(b"\x7fELF", None, None), (b"\x7fELF", 1, None), (b"\x7fELF", 1, 5003), (b"\x7fELF", 1, 5004),
                 (b"ELF", None, None), (b"ELF", None, -1), (b"ELF", -3, None), (b"ELF", -4, -1),
                 (b"aa", None, None), (b"aa", 1001, 1004), (b"aa", 1001, 1003), (b"aaa", 999, None),
                 (b"\x7fELF", 4999, 5005), (b"nowhere!", None, None), (0x7F, None, None), (ord("a"), 1002, None),
                 (b"", None, None), (b"", 7, 3), (b"", n, None), (b"", n + 1, None), (b"", -10, None),
                 (b"ELF", 2**40, None), (b"ELF", -2**40, 2**40)]
        with tbhex.File(self.make("f.bin", data)) as f:
            for sub, start, end in cases:
                with self.subTest(sub=sub if isinstance(sub, int) else sub[:8], start=start, end=end):
                    self.assertEqual(f.find(sub, start, end), data.find(sub, start, end))
                    self.assertEqual(f.rfind(sub, start, end), data.rfind(sub, start, end))
            self.assertIn(b"ELF", f)
            self.assertIn(bytearray(b"\x7fELF"), f)
            self.assertIn(memoryview(b"aaaa"), f)
            self.assertIn(0x7F, f)
            self.assertNotIn(b"aaaaa", f)
            self.assertNotIn(b"\x7fELF\x7fELF", f)

    def test_find_rfind_in_and_finditer_see_the_staged_edits(self):
        data = b"0123456789" * 10
        with tbhex.File(self.make("e.bin", data), writable=True) as f:
            f.insert(20, b"ELF")
            f.write(90, b"ELF")
            logical = f.read()
            self.assertIn(b"ELF", f)
            for sub, start, end in ((b"ELF", None, None), (b"ELF", 21, None), (b"9E", None, None),
                                    (b"0123", 5, 60), (b"LF0", None, None)):
                with self.subTest(sub=sub, start=start, end=end):
                    self.assertEqual(f.find(sub, start, end), logical.find(sub, start, end))
                    self.assertEqual(f.rfind(sub, start, end), logical.rfind(sub, start, end))
            self.assertEqual(list(f.finditer(b"ELF")), [20, 90])
            # search() reads the file as opened unless asked for the logical one.
            self.assertEqual(f.search(b"ELF").offsets, [])
            self.assertEqual(f.search(b"ELF", logical=True).offsets, [20, 90])
        with tbhex.File(self.make("o.bin", b"aaaaa")) as f:
            self.assertEqual(list(f.finditer(b"aa")), [0, 2])
            self.assertEqual(list(f.finditer(b"aa", overlap=True)), [0, 1, 2, 3])
            self.assertEqual(f.search(b"aa", overlap=True), tbhex.SearchResult([0, 1, 2, 3], False, 4))

    def test_finditer_goes_past_the_stored_matches(self):
        data = bytes(self.rng.randrange(1, 256) for _ in range(100000)).replace(b"\x00", b"\x01")
        data = data[:30000] + b"\x00" * 25001 + data[30000:]  # 12500 matches of "00 00" in a row
        with tbhex.File(self.make("m.bin", data)) as f:
            want = non_overlapping(data, b"\x00\x00")
            self.assertEqual(len(want), 12500)
            self.assertEqual(list(f.finditer(b"\x00\x00")), want)
            self.assertEqual(list(f.finditer("00 00")), want)
            overlapping = list(range(30000, 55000))
            self.assertEqual(list(f.finditer(b"\x00\x00", overlap=True)), overlapping)
            # From an odd start the pairs are the odd ones.
            self.assertEqual(list(f.finditer(hex="00 00", start=40001)),
                             [40001 + o for o in non_overlapping(data[40001:], b"\x00\x00")])
            # The iterator keeps its own place: another search on the File between steps changes nothing.
            it = f.finditer(b"\x00\x00", start=31)
            first = [next(it) for _ in range(3)]
            f.search(b"\x01")
            self.assertEqual(first + list(it), [o for o in want if o >= 31])

    def test_search_takes_bytes_as_bytes_and_str_as_hex(self):
        data = b"xx de ad ?? \xde\xad\x00\xef GET / \x00"
        with tbhex.File(self.make("s.bin", data)) as f:
            at = data.index(b"\xde\xad")
            for pattern, kwargs, want in [
                (b"de ad", {}, [3]),                            # bytes: these very bytes
                ("de ad", {}, [at]),                            # str: hex text
                (None, {"hex": "de ad ?? ef"}, [at]),           # hex= by name
                (bytearray(b"\x00"), {}, [at + 2, len(data) - 1]),
                (b"de ad", {"mode": "hex"}, [at]),              # an explicit hex mode reads bytes as hex text
                ("GET /", {"mode": "ascii"}, [data.index(b"GET")]),
                (b"GET /", {"mode": "ascii"}, [data.index(b"GET")]),
            ]:
                with self.subTest(pattern=pattern, **kwargs):
                    self.assertEqual(f.search(pattern, **kwargs), tbhex.SearchResult(want, False, len(want)))


class Interrupt(Base):
    # A child searches a file of real zeros (holes would be skipped) for a
    # pattern that matches at every other byte, which takes about 2 s here.
    SCRIPT = r"""
import sys, time, tbhex
f = tbhex.File(sys.argv[1])
print("searching", flush=True)
try:
    f.search("00 ??")
    print("finished", flush=True)
except KeyboardInterrupt:
    print("interrupted %.3f" % time.monotonic(), flush=True)
# No cancel is left over for the next pass, and the handle works on.
print(f.search("00 00 00 00", start=(256 << 20) - 12).total, f.find(b"\\x00\\x01"), flush=True)
"""

    def test_ctrl_c_during_a_long_call_cancels_it_and_raises_keyboard_interrupt(self):
        path = os.path.join(self.dir, "zeros.bin")
        with open(path, "wb") as f:
            for _ in range(512):
                f.write(bytes(1 << 20))
        with subprocess.Popen([sys.executable, "-c", self.SCRIPT, path], stdout=subprocess.PIPE, text=True) as child:
            self.assertEqual(child.stdout.readline(), "searching\n")
            time.sleep(0.3)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
            line = child.stdout.readline().split()
            rest = child.stdout.read()
        self.assertEqual(line[0], "interrupted", line)
        # Promptly: the search alone runs for seconds.
        self.assertLess(float(line[1]) - sent, 0.5)
        self.assertEqual(rest, f"{((256 << 20) + 12) // 4} -1\n")
        self.assertEqual(child.returncode, 0)


class Editing(Base):
    def test_staged_edits_show_in_the_views_and_save_to_another_path(self):
        data = self.rng.randbytes(500)
        path = self.make("e.bin", data)
        out = os.path.join(self.dir, "out.bin")
        with tbhex.File(path, writable=True) as f:
            f.write(16, b"\xde\xad")
            f.insert(0, "ff ee")
            f.delete(100, 50)
            model = bytearray(data)
            model[16:18] = b"\xde\xad"
            model[0:0] = b"\xff\xee"
            del model[100:150]
            self.assertEqual(f.size(), len(model))
            self.assertEqual(f.read(), bytes(model))
            self.assertEqual([e["op"] for e in f.staged()], ["write", "insert", "delete"])
            self.assertEqual(f.info()["modified"], 1)
            f.save(out)
            self.assertEqual(f.staged(), [])
            self.assertEqual(f.read(), data)
        self.assertEqual(self.content(out), bytes(model))
        self.assertEqual(self.content(path), data)

    def test_hex_text_takes_the_engines_separators_and_case(self):
        with tbhex.File(self.make("h.bin", bytes(8)), writable=True) as f:
            f.write(0, " De:ad,\tBE  ef ")
            f.insert(8, "0A0b")
            self.assertEqual(f.read(), b"\xde\xad\xbe\xef" + bytes(4) + b"\x0a\x0b")
            self.assertEqual([(e["offset"], e["bytes"]) for e in f.staged()],
                             [(0, b"\xde\xad\xbe\xef"), (8, b"\x0a\x0b")])

    def test_save_in_place_then_discard(self):
        path = self.make("p.bin", b"0123456789")
        with tbhex.File(path, writable=True) as f:
            f.insert(10, b"AB")
            f.save()
            self.assertEqual(self.content(path), b"0123456789AB")
            self.assertEqual((f.size(), f.staged()), (12, []))
            f.write(0, b"Z")
            f.discard()
            self.assertEqual(f.read(), b"0123456789AB")


class Bytes(Base):
    def test_len_indexing_and_slices_read_as_bytes_do(self):
        data = self.rng.randbytes(5000)
        with tbhex.File(self.make("b.bin", data), writable=True) as f:
            self.assertEqual(len(f), 5000)
            for i in (0, 1, 4999, -1, -5000, 1234):
                self.assertEqual(f[i], data[i], i)
            for a, b in [(None, None), (0, 16), (-16, None), (10, 5), (4990, 6000), (-6000, 3), (6000, 7000),
                         (None, -4990), (100, 100)]:
                with self.subTest(a=a, b=b):
                    self.assertEqual(f[a:b], data[a:b])
                    self.assertEqual(f[a:b:1], data[a:b])
            # The edited file, as the views see it.
            f.insert(0, b"\x00\x01")
            self.assertEqual((len(f), f[0:3], f[-1]), (5002, b"\x00\x01" + data[:1], data[-1]))
            self.assertEqual(f.read(4990), data[4988:])
            self.assertEqual(f.read(5002), b"")
            self.assertEqual(f.read(2**62, 10), b"")

    def test_indexing_answers_from_its_block_until_the_next_edit(self):
        data = self.rng.randbytes(200000)
        path = self.make("c.bin", data)
        with tbhex.File(path, writable=True) as f:
            self.assertEqual([f[i] for i in range(0, 200000, 7)], list(data[::7]))
            self.assertEqual(bytes(f), data)  # iteration, a block at a time
            self.assertEqual(f[70000], data[70000])
            # Every kind of edit is seen by the next f[i], in the block it read before too.
            model = bytearray(data)
            for change in (lambda: f.write(70001, b"\x00\x01"), lambda: f.insert(65536, b"ins"),
                           lambda: f.delete(3, 2), f.undo, f.redo, f.discard):
                change()
                model = bytearray(f.read())
                with self.subTest(change=change):
                    self.assertEqual([f[i] for i in range(65530, 70010)], list(model[65530:70010]))
                    self.assertEqual(f[-1], model[-1])
            f.write(5, b"\xee")
            f.save()
            self.assertEqual((f[5], f[70000]), (0xee, data[70000]))
        with tbhex.File(path) as f:
            self.assertEqual(f[5], 0xee)

    def test_readinto_fills_any_writable_buffer_in_place(self):
        import array
        import mmap
        data = self.rng.randbytes(70000)
        with tbhex.File(self.make("r.bin", data), writable=True) as f:
            f.insert(0, b"++")
            logical = b"++" + data
            buf = bytearray(1000)
            self.assertEqual(f.readinto(buf, 5), 1000)
            self.assertEqual(buf, logical[5:1005])
            view = memoryview(buf)[100:200]
            self.assertEqual((f.readinto(view), bytes(buf[100:200])), (100, logical[:100]))
            words = array.array("I", [0] * 10)
            self.assertEqual(f.readinto(words, 2), 40)
            self.assertEqual(words.tobytes(), logical[2:42])
            mapped = mmap.mmap(-1, 4096)
            self.assertEqual(f.readinto(mapped, len(logical) - 10), 10)
            self.assertEqual(mapped[:10], logical[-10:])
            self.assertEqual(f.readinto(bytearray(5), len(logical)), 0)
            self.assertEqual(f.readinto(bytearray(0), 0), 0)

    def test_read_copies_large_ranges_whole(self):
        data = self.rng.randbytes(3 << 20)
        with tbhex.File(self.make("big.bin", data), writable=True) as f:
            f.write(1 << 20, b"\xff" * 100)
            model = bytearray(data)
            model[1 << 20:(1 << 20) + 100] = b"\xff" * 100
            self.assertEqual(f.read(), bytes(model))
            self.assertEqual(f.read(12345, 2 << 20), bytes(model[12345:12345 + (2 << 20)]))


class UndoRedo(Base):
    def test_undo_and_redo_walk_the_journal(self):
        data = b"0123456789"
        path = self.make("u.bin", data)
        with tbhex.File(path, writable=True) as f:
            f.write(0, b"A")
            f.insert(5, b"xyz")
            f.delete(1, 2)
            states = [data, b"A123456789", b"A1234xyz56789", b"A34xyz56789"]
            self.assertEqual(f.read(), states[3])
            for want in reversed(states[:3]):
                f.undo()
                self.assertEqual((f.read(), len(f)), (want, len(want)))
            self.assertEqual(f.staged(), [])
            with self.assertRaisesRegex(tbhex.TbhexError, "^nothing to undo$"):
                f.undo()
            f.redo()
            f.redo()
            self.assertEqual(f.read(), states[2])
            f.write(9, b"!")  # a new edit forgets what could be redone
            with self.assertRaisesRegex(tbhex.TbhexError, "^nothing to redo$"):
                f.redo()
            f.save()
            self.assertEqual(self.content(path), b"A1234xyz5!789")
            with self.assertRaisesRegex(tbhex.TbhexError, "^nothing to undo$"):
                f.undo()


class Inspect(Base):
    def test_values_are_python_objects(self):
        stamp = datetime.datetime(2038, 1, 19, 3, 14, 7, tzinfo=datetime.timezone.utc)
        guid = uuid.UUID("12345678-9abc-def0-1234-56789abcdef0")
        data = (struct.pack("<i", int(stamp.timestamp())) + struct.pack("<f", 0.1) + struct.pack("<q", -2**63)
                + b"\xe2\x82\xac" + b"\0" + guid.bytes_le + b"\xff")
        with tbhex.File(self.make("i.bin", data)) as f:
            at0 = f.inspect(0)
            self.assertEqual((at0["offset"], at0["available"], at0["unix32_le"]), (0, 16, stamp))
            self.assertIsInstance(at0["unix32_le"], datetime.datetime)
            self.assertEqual(f.inspect(4)["float32_le"], struct.unpack("<f", struct.pack("<f", 0.1))[0])
            at8 = f.inspect(8)
            self.assertEqual((at8["int64_le"], at8["uint64_le"]), (-2**63, 2**63))
            self.assertEqual(f.inspect(16)["utf8"], "€")
            at20 = f.inspect(20)
            self.assertEqual((at20["guid"], at20["available"]), (guid, 16))
            self.assertEqual(at20["uint32_le"], struct.unpack("<I", guid.bytes_le[:4])[0])
            last = f.inspect(len(data) - 1)
            self.assertEqual((last["available"], last["uint8"], last["binary"], last["int16_le"], last["guid"]),
                             (1, 255, "11111111", None, None))
            for past in (len(data), len(data) + 1, 2**62):
                with self.assertRaisesRegex(IndexError, f"^tbhex.File inspect offset out of range: {past} "
                                                        f"\\(size {len(data)}\\)$"):
                    f.inspect(past)
            for key, value in f.inspect(4).items():
                if key.startswith(("int", "uint")):
                    self.assertIsInstance(value, int, key)
                if key.startswith("float"):
                    self.assertIsInstance(value, float, key)


class Package(Base):
    def test_version_is_the_projects(self):
        # One version, the project's in CMakeLists.txt: the library's, and the
        # package's (setup.py reads it; test_package checks what pip installed).
        with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
            declared = re.search(r"^project\(tbhex VERSION (\d+\.\d+\.\d+)", f.read(), re.M).group(1)
        self.assertEqual(tbhex.__version__, declared)
        with open(os.path.join(BINDING, "pyproject.toml"), encoding="utf-8") as f:
            self.assertNotRegex(f.read(), r"(?m)^version *=", "a second version in pyproject.toml")

    def test_the_declarations_are_the_exported_names(self):
        # The map file is the one list of exported names; an installed binding
        # cannot read it, so its prototypes are checked against it here.
        with open(os.path.join(ROOT, "src", "tbhex.map"), encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/|#[^\n]*", "", f.read(), flags=re.S)
        exported = set()
        for block in re.findall(r"global:(.*?)(?:local:|\})", text, re.S):
            exported.update(name.strip() for name in block.split(";") if name.strip())
        self.assertTrue(exported)
        from tbhex import _library
        declared = set(_library._PROTOTYPES)
        self.assertEqual(sorted(declared - exported), [], "declared but not exported")
        self.assertEqual(sorted(exported - declared), [], "exported but not declared")

    def test_star_import_leaves_the_builtin_open(self):
        names = {}
        exec("from tbhex import *", names)
        self.assertNotIn("open", names)
        self.assertIn("File", names)
        self.assertTrue(callable(tbhex.open))
        with tbhex.open(self.make("o.bin", b"abc")) as f:
            self.assertEqual(f.read(), b"abc")

    def test_every_public_callable_is_annotated_and_the_package_is_typed(self):
        self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(tbhex.__file__), "py.typed")))
        public = [tbhex.open, tbhex.library_version] + [
            member for name, member in vars(tbhex.File).items()
            if callable(member) and (not name.startswith("_") or name in ("__init__", "__len__", "__getitem__"))]
        for func in public:
            with self.subTest(func=func.__qualname__):
                sig = inspect.signature(func)
                for name, param in sig.parameters.items():
                    if name != "self" and param.kind not in (param.VAR_POSITIONAL, param.VAR_KEYWORD):
                        self.assertIsNot(param.annotation, inspect.Parameter.empty, name)
                self.assertIsNot(sig.return_annotation, inspect.Signature.empty)

    def test_a_library_that_cannot_be_loaded_is_named(self):
        missing = os.path.join(self.dir, "nowhere", "libtbhex.so")
        env = dict(os.environ, TBHEX_LIB=missing)
        res = subprocess.run([sys.executable, "-c", "import tbhex; tbhex.__version__"], env=env,
                             capture_output=True, text=True, timeout=60)
        self.assertNotEqual(res.returncode, 0)
        self.assertIn("OSError: cannot load libtbhex (set TBHEX_LIB to its path); tried: " + missing, res.stderr)


class Errors(Base):
    def test_error_classes_and_codes_come_from_the_engines_codes(self):
        path = self.make("f.bin", b"hello")
        missing = os.path.join(self.dir, "missing")
        C = tbhex.ErrorCode
        cases = [
            (lambda: tbhex.File(missing), tbhex.TbhexFileNotFoundError, C.NOT_FOUND),
            (lambda: tbhex.File(self.dir), tbhex.TbhexIsADirectoryError, C.IS_DIRECTORY),
            (lambda: self.with_file(path, lambda f: f.write(0, b"x")), tbhex.TbhexError, C.READ_ONLY),
            (lambda: self.with_file(path, lambda f: f.undo(), True), tbhex.TbhexError, C.NOTHING_TO_UNDO),
            (lambda: self.with_file(path, lambda f: f.compare(self.dir)), tbhex.TbhexIsADirectoryError,
             C.IS_DIRECTORY),
            (lambda: self.with_file(path, lambda f: f.save(os.path.join(missing, "x")), True),
             tbhex.TbhexFileNotFoundError, C.NOT_FOUND),
        ]
        for call, kind, code in cases:
            with self.subTest(code=code):
                with self.assertRaises(tbhex.TbhexError) as caught:
                    call()
                self.assertIs(type(caught.exception), kind)
                self.assertIs(caught.exception.code, code)
        # Errors the binding finds itself carry no engine code.
        f = tbhex.File(path)
        f.close()
        with self.assertRaises(tbhex.TbhexError) as caught:
            f.read()
        self.assertIsNone(caught.exception.code)

    def test_engine_failures_raise_tbhex_error_with_the_engines_text(self):
        path = self.make("f.bin", b"hello")
        missing = os.path.join(self.dir, "missing")
        # (writable, call on the open File, message)
        cases = [
            (False, lambda f: f.write(0, b"x"),
             "file opened read-only - open the file writable: tbhex.File(path, writable=True)"),
            (False, lambda f: f.undo(), "file opened read-only - open the file writable: tbhex.File(path, writable=True)"),
            (True, lambda f: f.undo(), "nothing to undo"),
            (True, lambda f: f.redo(), "nothing to redo"),
            (True, lambda f: f.save(os.path.join(missing, "x")), "cannot open for write: "),
        ]
        for writable, call, message in cases:
            with self.subTest(message=message):
                with tbhex.File(path, writable) as f:
                    with self.assertRaisesRegex(tbhex.TbhexError, "^" + re.escape(message)):
                        call(f)
                    self.assertEqual(f.read(), b"hello")

    def test_files_that_cannot_be_opened_raise_the_matching_os_error(self):
        path = self.make("f.bin", b"hello")
        missing = os.path.join(self.dir, "missing")
        cases = [
            (lambda: tbhex.File(missing), FileNotFoundError, errno.ENOENT, missing,
             f"cannot open file: {missing} (No such file or directory)"),
            (lambda: tbhex.File(pathlib.Path(self.dir)), IsADirectoryError, errno.EISDIR, self.dir,
             f"is a directory: {self.dir}"),
            (lambda: self.with_file(path, lambda f: f.compare(missing)), FileNotFoundError, errno.ENOENT, missing,
             f"cannot open compare file: {missing} (No such file or directory)"),
            (lambda: self.with_file(path, lambda f: f.save(os.path.join(missing, "x")), True), FileNotFoundError,
             errno.ENOENT, os.path.join(missing, "x"),
             f"cannot open for write: {os.path.join(missing, 'x')} (No such file or directory)"),
        ]
        for call, kind, code, filename, message in cases:
            with self.subTest(message=message):
                with self.assertRaises(kind) as caught:
                    call()
                self.assertIsInstance(caught.exception, tbhex.TbhexError)
                self.assertEqual((caught.exception.errno, caught.exception.filename, str(caught.exception)),
                                 (code, filename, message))
        # Nothing stays open after a failed opening.
        with tbhex.File(path) as f:
            self.assertEqual(len(f), 5)

    def test_a_refused_file_raises_permission_error(self):
        # Root opens any file: the check runs as an unprivileged account, with
        # the package and the library copied where that account can reach them.
        stage = unprivileged.stage(self, self.dir)
        package = stage.path("pkg")
        shutil.copytree(os.path.join(BINDING, "tbhex"), os.path.join(package, "tbhex"))
        lib = shutil.copy2(os.environ["TBHEX_LIB"], stage.path("libtbhex.so.1"))
        locked = stage.path("locked.bin")
        with open(locked, "wb") as f:
            f.write(b"x")
        os.chmod(locked, 0)
        script = (
            "import sys, tbhex\n"
            "try:\n"
            "    tbhex.File(sys.argv[1])\n"
            "except PermissionError as e:\n"
            "    print(type(e).__name__, isinstance(e, tbhex.TbhexError), e.errno, e.filename, e, sep='|')\n"
        )
        env = dict(os.environ, PYTHONPATH=package, TBHEX_LIB=lib)
        # Debian's interpreter: one under root's home is out of that account's reach.
        res = subprocess.run([SYSTEM_PYTHON, "-c", script, locked], env=env, capture_output=True, text=True,
                             preexec_fn=stage.demote, timeout=60)
        self.assertEqual(res.stdout.strip(), f"TbhexPermissionError|True|{errno.EACCES}|{locked}|"
                                             f"cannot open file: {locked} (Permission denied)", res.stderr)

    def with_file(self, path, call, writable=False):
        with tbhex.File(path, writable) as f:
            return call(f)

    def test_bad_arguments_raise_value_and_type_errors_before_the_engine(self):
        path = self.make("f.bin", b"hello")
        cases = [
            (lambda f: f.delete(-1, 1), ValueError, "negative offset"),
            (lambda f: f.delete(0, -1), ValueError, "negative length"),
            (lambda f: f.write(-5, b"a"), ValueError, "negative offset"),
            (lambda f: f.read(-1), ValueError, "negative offset"),
            (lambda f: f.read(0, -1), ValueError, "negative length"),
            (lambda f: f.inspect(-1), ValueError, "negative offset"),
            (lambda f: f.search("a", "HEX"), ValueError, "unknown search mode: 'HEX' (use hex|ascii|utf16)"),
            (lambda f: f.search("a\0b", "ascii"), ValueError, "pattern contains a NUL byte"),
            # The engine's limits on patterns, refused here with its texts.
            (lambda f: f.search("4"), ValueError, "invalid hex pattern: 4"),
            (lambda f: f.search("4 1"), ValueError, "invalid hex pattern: 4 1"),
            (lambda f: f.search("4?"), ValueError, "invalid hex pattern: 4?"),
            (lambda f: f.search(b"\xff\xff", "hex"), ValueError, "invalid hex pattern: "),
            (lambda f: f.search(hex="4"), ValueError, "invalid hex pattern: 4"),
            (lambda f: f.search(b""), ValueError, "empty or too-long pattern: 0 bytes (1 to 4096)"),
            (lambda f: f.search(b"a" * 4097), ValueError, "empty or too-long pattern: 4097 bytes (1 to 4096)"),
            (lambda f: f.search("41", hex="41"), TypeError, "give the pattern or hex=, not both"),
            (lambda f: f.search(hex="41", mode="ascii"), ValueError, "hex= is a hex pattern"),
            (lambda f: f.search(), TypeError, "no pattern given"),
            (lambda f: f.find("l"), TypeError, "argument should be integer or bytes-like object, not 'str'"),
            (lambda f: "l" in f, TypeError, "argument should be integer or bytes-like object, not 'str'"),
            (lambda f: f.find(256), ValueError, "byte must be in range(0, 256)"),
            (lambda f: f.rfind(b"l", 1.5), TypeError, "start must be an int"),
            (lambda f: list(f.finditer(b"l", start=-1)), ValueError, "negative start"),
            (lambda f: f.inspect(5), IndexError, "tbhex.File inspect offset out of range: 5 (size 5)"),
            (lambda f: f.readinto(b"abc"), TypeError, "readinto() needs a writable buffer"),
            (lambda f: f.readinto(memoryview(bytearray(8))[::2]), ValueError, "readinto() needs a contiguous"),
            (lambda f: f.search("41" * 4097), ValueError, "hex pattern too long"),
            (lambda f: f.search("", "ascii"), ValueError, "empty or too-long ascii pattern"),
            (lambda f: f.search("a" * 4097, "ascii"), ValueError, "empty or too-long ascii pattern"),
            (lambda f: f.search("", "utf16"), ValueError, "empty or too-long utf16 pattern"),
            (lambda f: f.search("\u00e9" * 1025, "utf16"), ValueError, "empty or too-long utf16 pattern"),
            (lambda f: f.page(2**63), ValueError, "offset out of range"),
            (lambda f: f.page(0, 2**31), ValueError, "rows out of range"),
            (lambda f: f.write(0, b""), ValueError, "no bytes given"),
            (lambda f: f.write(0, "zz"), ValueError, "invalid hex bytes: zz"),
            (lambda f: f.write(0, "4 1"), ValueError, "invalid hex bytes: 4 1"),
            (lambda f: f.insert(0, ""), ValueError, "invalid hex bytes: "),
            (lambda f: f.insert(0, "0x41"), ValueError, "invalid hex bytes: 0x41"),
            (lambda f: f.insert(0, "41 ??"), ValueError, "wildcards not allowed in patch bytes"),
            (lambda f: f.save(""), ValueError, "empty path"),
            (lambda f: f[1:4:2], ValueError, "slice step must be 1"),
            (lambda f: f[::-1], ValueError, "slice step must be 1"),
            (lambda f: f[5], IndexError, "tbhex.File index out of range"),
            (lambda f: f[-6], IndexError, "tbhex.File index out of range"),
            (lambda f: f["1"], TypeError, ""),
            (lambda f: f[1.0], TypeError, ""),
            (lambda f: f.page("0"), TypeError, ""),
            (lambda f: f.search(5), TypeError, ""),
            (lambda f: f.write(0, 5), TypeError, ""),
            (lambda f: f.read(1.5), TypeError, ""),
            (lambda f: f.inspect(True), TypeError, ""),
        ]
        with tbhex.File(path, writable=True) as f:
            found = f.search("6c")
            for call, kind, message in cases:
                with self.subTest(message=message, kind=kind):
                    with self.assertRaisesRegex(kind, "^" + re.escape(message)) as caught:
                        call(f)
                    self.assertNotIsInstance(caught.exception, tbhex.TbhexError)
            self.assertEqual((f.staged(), f.read()), ([], b"hello"))
            # The engine never saw them: the last search's matches are still there.
            self.assertEqual((found.offsets, f.match_context(1)), ([2, 3], b"hello"))
            # Patterns at the limits still reach the engine.
            for pattern, mode in [("??" * 4096, "hex"), (" 6c:6C, ", "hex"), ("a" * 4096, "ascii"),
                                  ("\u00e9" * 1024, "utf16")]:
                with self.subTest(pattern=pattern[:8], mode=mode):
                    f.search(pattern, mode)
        with self.assertRaisesRegex(ValueError, "^path contains a NUL byte$"):
            tbhex.File("a\0b")

    def test_edits_starting_past_the_end_are_refused_with_the_size(self):
        path = self.make("f.bin", b"0123456789")
        with tbhex.File(path, writable=True) as f:
            for call, message in [
                (lambda: f.write(10, b"x"), "write at 10 (0xa) is past the end of the file (10 bytes)"),
                (lambda: f.write(2**40, "aa"), "write at 1099511627776 (0x10000000000) is past the end of the file (10 bytes)"),
                (lambda: f.delete(10, 0), "delete at 10 (0xa) is past the end of the file (10 bytes)"),
                (lambda: f.insert(11, b"x"), "insert at 11 (0xb) is past the end of the file (10 bytes)"),
                # An overwrite never lengthens the file: bytes past the end are refused, not cut.
                (lambda: f.write(8, b"ABC"), "write of 3 bytes at 8 (0x8) runs past the end of the file (10 bytes)"),
                (lambda: f.write(0, "00" * 11), "write of 11 bytes at 0 (0x0) runs past the end of the file (10 bytes)"),
            ]:
                with self.subTest(message=message):
                    with self.assertRaisesRegex(ValueError, "^" + re.escape(message) + "$"):
                        call()
            self.assertEqual(f.staged(), [])
            # A deletion that runs past the end is cut by the engine.
            f.write(8, b"AB")
            f.delete(9, 100)
            f.delete(3, 0)
            f.insert(9, b"!")  # at the end: appends
            self.assertEqual([(e["op"], e["len"]) for e in f.staged()],
                             [("write", 2), ("delete", 100), ("delete", 0), ("insert", 1)])
            self.assertEqual(f.read(), b"01234567A!")

    def test_several_files_are_open_at_once_each_with_its_own_tables(self):
        datas = [self.rng.randbytes(4000) + bytes([i]) * 3 for i in range(3)]
        files = [tbhex.File(self.make(f"{i}.bin", d), writable=True) for i, d in enumerate(datas)]
        for i, f in enumerate(files):
            f.search(bytes([i]) * 3)
        for i, f in enumerate(files):
            self.assertEqual((f.read(), f.match_context(0)[-3:]), (datas[i], bytes([i]) * 3))
        # No cap on a File's journal: 1500 staged edits, undone one at a time.
        g = files[1]
        for at in range(1500):
            g.write(at, b"\xaa")
        self.assertEqual(g.read(0, 1500), b"\xaa" * 1500)
        staged = g.staged()  # listed in pages past the 1000 entries of one
        self.assertEqual([(e["op"], e["offset"], e["bytes"]) for e in staged],
                         [("write", at, b"\xaa") for at in range(1500)])
        for _ in range(500):
            g.undo()
        self.assertEqual(g.read(), b"\xaa" * 1000 + datas[1][1000:])
        files[0].close()
        files[0].close()  # closing twice is allowed
        self.assertTrue(files[0].closed)
        for call in (files[0].size, files[0].info, lambda: files[0][0]):
            with self.assertRaisesRegex(tbhex.TbhexError, "^file is closed$"):
                call()
        self.assertEqual(files[2].read(), datas[2])
        for _ in range(1000):
            g.undo()
        with self.assertRaisesRegex(tbhex.TbhexError, "^nothing to undo$"):
            g.undo()
        self.assertEqual(g.read(), datas[1])
        for f in files:
            f.close()

    def open_descriptors(self, path):
        """How many of this process's descriptors are open on `path`."""
        count = 0
        for fd in os.listdir("/proc/self/fd"):
            try:
                count += os.readlink(os.path.join("/proc/self/fd", fd)) == path
            except OSError:
                pass
        return count

    def test_a_file_no_longer_referenced_is_closed(self):
        a = self.make("a.bin", b"aaaa")
        tbhex.File(a, writable=True).write(0, b"z")
        gc.collect()
        self.assertEqual(self.open_descriptors(a), 0)
        # Even a File caught in a reference cycle is closed when collected.
        f = tbhex.File(a)
        self.assertEqual(self.open_descriptors(a), 1)
        cycle = [f]
        cycle.append(cycle)
        del f, cycle
        gc.collect()
        self.assertEqual(self.open_descriptors(a), 0)
        with tbhex.File(a) as again:
            self.assertEqual(again.read(), b"aaaa")

    def test_calls_from_threads_are_serialized(self):
        # A File's match table is one: a search and the reading of its offsets
        # must not interleave with another thread's search on the same File.
        data = bytearray(self.rng.randbytes(30000))
        for b in b"ABCD":
            data = data.replace(bytes([b]), b"a")
        for i, b in enumerate(b"ABCD"):
            for at in range(100 + i, 30000, 997 + i):
                data[at] = b
        data = bytes(data)
        errors = []
        with tbhex.File(self.make("m.bin", data)) as f:
            def searcher(letter):
                offsets = non_overlapping(data, letter)
                want = tbhex.SearchResult(offsets, False, len(offsets))
                for _ in range(30):
                    got = f.search(letter, "ascii")
                    if got != want:
                        errors.append((letter, len(got.offsets), len(want.offsets)))
            threads = [threading.Thread(target=searcher, args=(bytes([b]),)) for b in b"ABCD"]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main()
