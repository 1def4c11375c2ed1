"""Every JSON text the engine returns parses with a strict parser (UTF-8
decoded strictly, no NaN or Infinity, no raw control characters), and the
summary gives back the whole path: through ctypes on the library alone, since
the binding may smooth over what a strict host would refuse."""

import ctypes
import json
import os
import random
import tempfile
import unittest

lib = ctypes.CDLL(os.environ["TBHEX_LIB"])
for name in ("tb_info_json", "tb_last_error", "tb_ascii_only", "tb_page", "tb_staged_json",
             "tb_entropy_json", "tb_inspect_json", "tb_search_field", "tb_compare_field",
             "tb_align_json", "tb_align_totals_json", "tb_align_field", "tbf_info_json", "tbf_page",
             "tbf_ascii_only", "tbf_staged_json", "tbf_entropy_json", "tbf_inspect_json"):
    getattr(lib, name).restype = ctypes.c_char_p
lib.tbf_open.restype = ctypes.c_void_p
lib.tbf_open.argtypes = [ctypes.c_char_p, ctypes.c_int]
lib.tbf_close.argtypes = [ctypes.c_void_p]
for name in ("tbf_info_json", "tbf_staged_json", "tbf_entropy_json"):
    getattr(lib, name).argtypes = [ctypes.c_void_p]
lib.tbf_page.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int32, ctypes.c_char_p]
lib.tbf_ascii_only.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int32]
lib.tbf_inspect_json.argtypes = [ctypes.c_void_p, ctypes.c_int64]
lib.tbf_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int64]
lib.tb_align.argtypes = [ctypes.c_char_p]
lib.tb_align_count.restype = ctypes.c_int64
lib.tb_align_json.argtypes = [ctypes.c_int64, ctypes.c_int32]
lib.tb_align_field.argtypes = [ctypes.c_int64, ctypes.c_char_p]
lib.tb_open.argtypes = lib.tb_open_rw.argtypes = lib.tb_compare.argtypes = [ctypes.c_char_p]
lib.tb_page.argtypes = [ctypes.c_int64, ctypes.c_int32, ctypes.c_char_p]
lib.tb_ascii_only.argtypes = [ctypes.c_int64, ctypes.c_int32]
lib.tb_inspect_json.argtypes = [ctypes.c_int64]
lib.tb_search.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int64]
lib.tb_search_field.argtypes = lib.tb_compare_field.argtypes = [ctypes.c_int32, ctypes.c_char_p]
lib.tb_write.argtypes = lib.tb_insert.argtypes = [ctypes.c_char_p, ctypes.c_int64]
lib.tb_delete.argtypes = [ctypes.c_int64, ctypes.c_int64]


def strict(raw):
    """The value of a JSON text as a strict parser reads it."""
    def refuse(constant):
        raise ValueError(f"not JSON: {constant}")
    return json.loads(raw.decode("utf-8"), parse_constant=refuse)


def summary_name(path):
    """The summary's name for the file at `path` (bytes), and the error text."""
    if lib.tb_open(path) != 0:
        raise OSError(lib.tb_last_error().decode())
    try:
        return strict(lib.tb_info_json())["name"], lib.tb_last_error()
    finally:
        lib.tb_close()


def control_path(base, length, rng):
    """A file whose path is exactly `length` bytes: `base` (a new folder), then
    folders and a file named with control bytes (0x01..0x1f)."""
    os.mkdir(base)
    path = base
    while len(path) < length:
        room = length - len(path) - 1
        part = min(room, 200)
        if room - part == 1:
            part -= 1  # a last component needs a "/" and a byte
        path += b"/" + bytes(rng.randrange(1, 0x20) for _ in range(part))
        if len(path) < length:
            os.mkdir(path)
    with open(path, "wb") as f:
        f.write(b"x")
    return path


class SummaryName(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = os.fsencode(self.tmp.name)

    def tearDown(self):
        self.tmp.cleanup()

    def test_names_of_invalid_utf8_read_as_a_replacing_decoder_reads_them(self):
        names = [
            b"\xc3\xa9t\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80",  # whole characters
            b"\x80", b"\xbf\x80", b"\xff\xfe",  # stray bytes, one U+FFFD each
            b"\xc0\xaf", b"\xe0\x80\xaf", b"\xf8\x88\x80\x80\x80",  # overlong forms
            b"\xed\xa0\x80", b"\xed\xbf\xbf",  # surrogates
            b"\xf4\x90\x80\x80", b"\xf5\x80",  # above U+10FFFF
            b"\xe2\x82", b"\xe2\x82x", b"\xf0\x9f\x98", b"\xf0\x9fx\x98",  # cut sequences
            b"q\"b\\s\x01\x1f\x7f",
        ]
        rng = random.Random(19)
        alphabet = [b for b in range(1, 256) if b != 0x2F]
        weights = [1 if b < 0x80 else 6 for b in alphabet]
        for _ in range(300):
            names.append(bytes(rng.choices(alphabet, weights, k=rng.randrange(1, 24))))
        for name in dict.fromkeys(names):
            path = self.dir + b"/" + name
            with self.subTest(name=name):
                with open(path, "wb") as f:
                    f.write(b"data")
                got, _ = summary_name(path)
                self.assertEqual(got, path.decode("utf-8", "replace"))
                os.unlink(path)

    def test_paths_of_control_bytes_below_the_limit_come_back_whole(self):
        rng = random.Random(24)
        for length in (1000, 1023):
            with self.subTest(length=length):
                path = control_path(self.dir + b"/" + str(length).encode(), length, rng)
                self.assertEqual(len(path), length)
                got, error = summary_name(path)
                self.assertEqual(got, path.decode())
                self.assertEqual(error, b"")
        # One byte more is the limit, which stays where it was.
        path = control_path(self.dir + b"/over", 1024, rng)
        self.assertEqual(summary_name(path), ("(path too long)", b"path too long to JSON-escape"))


class EveryText(unittest.TestCase):
    """Each text-returning function on a file of random bytes, with edits
    staged, a search and a comparison: all of it strict JSON."""

    def test_views_search_edits_comparison_and_entropy(self):
        rng = random.Random(22)
        data = bytes(rng.randrange(256) for _ in range(4096)) + b'"\\\x00\x1f\xc3\xa9\xed\xa0\x80' * 8
        other = bytearray(data)
        for i in range(0, len(other), 37):
            other[i] ^= 0xA5
        with tempfile.TemporaryDirectory() as tmp:
            path, other_path = os.path.join(tmp, "a\xe9\x01.bin"), os.path.join(tmp, "b.bin")
            with open(path, "wb") as f:
                f.write(data)
            with open(other_path, "wb") as f:
                f.write(other)
            self.assertEqual(lib.tb_open_rw(os.fsencode(path)), 0)
            try:
                self.assertEqual(lib.tb_write(b"22 5c 00 ff", 10), 0)
                self.assertEqual(lib.tb_insert(b"c3 28 0a", 100), 0)
                self.assertEqual(lib.tb_delete(200, 5), 0)
                for offset in range(0, len(data) + 64, 64):
                    strict(lib.tb_page(offset, 4, b"raw"))
                    strict(lib.tb_page(offset, 4, None))
                    strict(lib.tb_ascii_only(offset, 4))
                for offset in range(len(data) + 2):
                    strict(lib.tb_inspect_json(offset))
                strict(lib.tb_staged_json())
                strict(lib.tb_info_json())
                strict(lib.tb_entropy_json())
                self.assertEqual(lib.tb_search(b"hex", b'22 5c', 0), 0)
                self.assertGreater(lib.tb_search_count(), 0)
                for i in range(lib.tb_search_count()):
                    for field in (b"offset", b"context_hex", b"context_ascii"):
                        strict(b'"' + lib.tb_search_field(i, field) + b'"')
                self.assertEqual(lib.tb_compare(os.fsencode(other_path)), 0)
                self.assertGreater(lib.tb_compare_count(), 0)
                for i in range(lib.tb_compare_count()):
                    for field in (b"offset", b"this_hex", b"other_hex"):
                        strict(b'"' + lib.tb_compare_field(i, field) + b'"')
                self.assertEqual(lib.tb_align(os.fsencode(other_path)), 0)
                self.assertGreater(lib.tb_align_count(), 0)
                strict(lib.tb_align_json(0, 1000))
                strict(lib.tb_align_totals_json())
                for i in range(lib.tb_align_count()):
                    for field in (b"kind", b"offset", b"len", b"other_offset", b"other_len"):
                        strict(b'"' + lib.tb_align_field(i, field) + b'"')
            finally:
                lib.tb_close()
            # The same texts through a handle, whose summary names the path alike.
            f = lib.tbf_open(os.fsencode(path), 1)
            self.assertTrue(f)
            try:
                self.assertEqual(lib.tbf_write(f, b"ff fe", 3), 0)
                self.assertEqual(strict(lib.tbf_info_json(f))["name"], path)
                for offset in range(0, len(data) + 64, 256):
                    strict(lib.tbf_page(f, offset, 16, None))
                    strict(lib.tbf_ascii_only(f, offset, 16))
                    strict(lib.tbf_inspect_json(f, offset))
                strict(lib.tbf_staged_json(f))
                strict(lib.tbf_entropy_json(f))
            finally:
                lib.tbf_close(f)
        with tempfile.TemporaryDirectory() as tmp:
            path = os.fsencode(tmp) + b"/\xff\xc3(\x01.bin"
            with open(path, "wb") as out:
                out.write(b"x")
            f = lib.tbf_open(path, 0)
            self.assertTrue(f)
            try:
                self.assertEqual(strict(lib.tbf_info_json(f))["name"], path.decode("utf-8", "replace"))
            finally:
                lib.tbf_close(f)


if __name__ == "__main__":
    unittest.main()
