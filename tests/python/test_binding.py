"""The tbhex Python package: values, editing and saving, errors as exceptions."""

import os
import random
import re
import shutil
import tempfile
import threading
import unittest

import tbhex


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
            self.assertEqual(page[0], {"off": "0x" + "0" * 16,
                                       "hex": "48 65 6c 6c 6f 20 22 74  62 68 65 78 22 5c 00 01",
                                       "ascii": 'Hello "tbhex"\\..'})
            self.assertEqual(f.page(16, 1, raw=True),
                             [{"off": "0x%016x" % 16, "bytes_hex": bytes(range(0x30, 0x40)).hex()}])
            self.assertEqual(f.text(0, 1), [{"off": "0x" + "0" * 16, "text": 'Hello "tbhex"\\'}])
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
            self.assertEqual(f.search("41 42"), tbhex.SearchResult([at, at + 2, at + 4], False))
            self.assertEqual(f.search("ABAB", mode="ascii").offsets, [at])
            self.assertEqual(f.search(b"AB", mode="ascii", start=at + 1).offsets, [at + 2, at + 4])
            self.assertEqual(f.search("A", mode="utf16"), ([], False))
        with tbhex.File(self.make("z.bin", bytes(20000))) as f:
            offsets, truncated = f.search("00")
            self.assertEqual((offsets, truncated), (list(range(10000)), True))

    def test_match_context_holds_the_bytes_around_a_match(self):
        data = bytes(range(100))
        with tbhex.File(self.make("c.bin", data)) as f:
            f.search("03 04 05 06")
            self.assertEqual(f.match_context(0), data[0:23])
            with self.assertRaisesRegex(tbhex.TbhexError, "^search index out of range$"):
                f.match_context(1)

    def test_compare_returns_runs_of_offset_and_bytes(self):
        data = self.rng.randbytes(3000)
        other = bytearray(data)
        for at in (0, 1, 2, 700, 2999):
            other[at] ^= 0x80
        other[1000:1150] = bytes(150)
        other += b"tail"
        with tbhex.File(self.make("a.bin", data)) as f:
            runs = f.compare(self.make("b.bin", bytes(other)))
        self.assertEqual(runs, runs_of(data, bytes(other)))
        self.assertTrue(all(isinstance(r, tuple) and isinstance(r[1], bytes) for r in runs))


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


class Errors(Base):
    def test_engine_failures_raise_with_the_engines_text(self):
        path = self.make("f.bin", b"hello")
        missing = os.path.join(self.dir, "missing")
        cases = [
            (lambda: tbhex.File(missing), f"cannot open file: {missing} (No such file or directory)"),
            (lambda: tbhex.File(path).write(0, b"x"), "file opened read-only - use tb_open_rw"),
            (lambda: tbhex.File(path, True).write(0, "zz"), "invalid hex bytes: zz"),
            (lambda: tbhex.File(path, True).insert(0, "41 ??"), "wildcards not allowed in patch bytes"),
            (lambda: tbhex.File(path, True).delete(-1, 1), "negative offset"),
            (lambda: tbhex.File(path, True).delete(0, -1), "negative length"),
            (lambda: tbhex.File(path).search("4"), "invalid hex pattern: 4"),
            (lambda: tbhex.File(path).search("", "ascii"), "empty or too-long ascii pattern"),
            (lambda: tbhex.File(path).search("a", "HEX"), "unknown search mode: HEX (use hex|ascii|utf16)"),
            (lambda: tbhex.File(path).compare(missing),
             f"cannot open compare file: {missing} (No such file or directory)"),
            (lambda: tbhex.File(path, True).save(os.path.join(missing, "x")), "cannot open for write: "),
            (lambda: tbhex.File("a\0b"), "path contains a NUL byte"),
            (lambda: tbhex.File(path).search("a\0b", "ascii"), "pattern contains a NUL byte"),
            (lambda: tbhex.File(path).page(2**63), "offset out of range"),
            (lambda: tbhex.File(path).page(0, 2**31), "rows out of range"),
            (lambda: tbhex.File(path, True).write(0, b""), "no bytes given"),
        ]
        for call, message in cases:
            with self.subTest(message=message):
                with self.assertRaisesRegex(tbhex.TbhexError, "^" + re.escape(message)):
                    call()

    def test_wrong_types_raise_type_error(self):
        with tbhex.File(self.make("t.bin", b"abc")) as f:
            for call in (lambda: f.page("0"), lambda: f.search(5), lambda: f.write(0, 5), lambda: f.read(1.5)):
                with self.assertRaises(TypeError):
                    call()

    def test_one_open_file_per_process(self):
        a, b = self.make("a.bin", b"aaaa"), self.make("b.bin", b"bbbbbb")
        first = tbhex.File(a)
        second = tbhex.File(b)
        self.assertTrue(first.closed)
        with self.assertRaisesRegex(tbhex.TbhexError, "^file is closed$"):
            first.size()
        first.close()  # closing a File that is no longer open leaves the other alone
        self.assertEqual(second.size(), 6)
        with second:
            pass
        self.assertTrue(second.closed)
        with self.assertRaisesRegex(tbhex.TbhexError, "^file is closed$"):
            second.info()
        # A failed opening leaves nothing open.
        third = tbhex.File(a)
        with self.assertRaises(tbhex.TbhexError):
            tbhex.File(os.path.join(self.dir, "missing"))
        self.assertTrue(third.closed)

    def test_calls_from_threads_are_serialized(self):
        # The match table is shared by the process: a search and the reading
        # of its offsets must not interleave with another thread's search.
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
                want = tbhex.SearchResult(non_overlapping(data, letter), False)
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
