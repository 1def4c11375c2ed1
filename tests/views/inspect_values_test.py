"""tb_inspect_json's values against Python's own reading of the same bytes
(struct, datetime, uuid, the codecs), through ctypes on the library alone."""

import ctypes
import datetime
import json
import math
import os
import random
import struct
import tempfile
import unittest
import uuid

lib = ctypes.CDLL(os.environ["TBHEX_LIB"])
lib.tb_inspect_json.restype = ctypes.c_char_p
lib.tb_inspect_json.argtypes = [ctypes.c_int64]
lib.tb_open.argtypes = [ctypes.c_char_p]

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
INTS = [("int8", "b", 1), ("uint8", "B", 1)] + [
    (f"{sign}int{bits}_{end}", f"{'<' if end == 'le' else '>'}{code if sign == '' else code.upper()}", bits // 8)
    for bits, code in ((16, "h"), (32, "i"), (64, "q"))
    for sign in ("", "u")
    for end in ("le", "be")
]


def first_char(data, codec, widths):
    """The character that a strict decoder reads first, or None."""
    for n in widths:
        try:
            text = data[:n].decode(codec)
        except UnicodeDecodeError:
            continue
        if len(text) == 1:
            return text
    return None


def utc_text(seconds):
    try:
        when = EPOCH + datetime.timedelta(seconds=seconds)
    except OverflowError:
        return None
    if not 1 <= when.year <= 9999:
        return None
    return when.strftime("%Y-%m-%dT%H:%M:%S").rjust(19, "0") + "Z"


def expected(data):
    """The inspector's object for the bytes `data` (at most 16) at offset 0."""
    n = len(data)
    want = {"offset": "0x0000000000000000", "available": n}
    for name, fmt, width in INTS:
        value = struct.unpack(fmt, data[:width])[0] if n >= width else None
        want[name] = str(value) if value is not None and width == 8 else value
    for name, fmt, width in (("float32_le", "<f", 4), ("float32_be", ">f", 4),
                             ("float64_le", "<d", 8), ("float64_be", ">d", 8)):
        if n < width:
            want[name] = None
            continue
        value = struct.unpack(fmt, data[:width])[0]
        want[name] = "nan" if math.isnan(value) else "inf" if value == math.inf else "-inf" if value == -math.inf else value
    want["binary"] = format(data[0], "08b") if n else None
    want["utf8"] = first_char(data, "utf-8", (1, 2, 3, 4))
    want["utf16le"] = first_char(data, "utf-16-le", (2, 4))
    want["unix32_le"] = utc_text(struct.unpack("<i", data[:4])[0]) if n >= 4 else None
    want["unix64_le"] = utc_text(struct.unpack("<q", data[:8])[0]) if n >= 8 else None
    want["guid"] = str(uuid.UUID(bytes_le=bytes(data[:16]))) if n >= 16 else None
    return want


class Number(str):
    """A JSON number, as its text."""


def shortest(value, fmt):
    """The %g text with the fewest digits that reads back as `value` at the width of `fmt`."""
    for digits in range(1, 18):
        text = "%.*g" % (digits, value)
        try:
            if struct.pack(fmt, float(text)) == struct.pack(fmt, value):
                return text
        except OverflowError:  # rounded up past the largest value of the width
            continue
    raise AssertionError(value)


def interesting_samples(rng):
    """Byte strings where the interpretations have edges, then random ones."""
    samples = [
        struct.pack("<f", 0.1) + bytes(12),
        struct.pack(">d", 0.1) + bytes(8),
        struct.pack("<d", 5e-324) + struct.pack("<d", -1.7976931348623157e308),
        struct.pack("<f", 1e-45) + struct.pack("<f", 3.4028235e38) + bytes(8),
        struct.pack("<f", 16777216.0) + struct.pack("<d", 123456789012345680.0) + bytes(4),
        bytes.fromhex("0000c07f0000807f000080ff00000080"),  # nan, inf, -inf, -0
        struct.pack("<q", -62135596800) + struct.pack("<q", 253402300799),  # years 1 and 9999
        struct.pack("<q", -62135596801) + struct.pack("<q", 253402300800),  # just outside
        struct.pack("<i", 2**31 - 1) + struct.pack("<i", -2**31) + bytes(8),
        struct.pack("<q", -1) + struct.pack("<Q", 2**64 - 1),
        struct.pack("<q", -2**63) + struct.pack(">q", -2**63),
        "é€😀".encode("utf-8") + b"\xc0\xaf\xe0\x80\xaf",
        b"\xed\xa0\x80\xf4\x90\x80\x80\xf0\x8f\xbf\xbf\x80\xff\xc3",
        "😀".encode("utf-16-le") + b"\x00\xd8\x41\x00\x00\xdc\x00\xd8\x00\xd8\x41",
        b'"\\\x00\x1f\x7f' + bytes(11),
    ]
    for _ in range(300):
        samples.append(bytes(rng.getrandbits(8) for _ in range(16)))
    return samples


class InspectValues(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="tbhex-inspect-")
        self.path = os.path.join(self.tmp.name, "f")

    def tearDown(self):
        lib.tb_close()
        self.tmp.cleanup()

    def inspect_file(self, data):
        with open(self.path, "wb") as f:
            f.write(data)
        self.assertEqual(lib.tb_open(self.path.encode()), 0)
        return data

    def check(self, data, offset):
        # Numbers are kept as their text, to check both the value and its form.
        got = json.loads(lib.tb_inspect_json(offset).decode("utf-8"), parse_int=Number, parse_float=Number)
        want = expected(data[offset:offset + 16])
        want["offset"] = "0x%016x" % offset
        self.assertEqual(list(got), list(want))
        where = f"at {offset} of {data[offset:offset + 16].hex()}"
        for key, value in want.items():
            if isinstance(value, float):
                fmt = "<f" if key.startswith("float32") else "<d"
                self.assertIsInstance(got[key], Number, key)
                self.assertEqual(struct.pack(fmt, float(got[key])), struct.pack(fmt, value), f"{key} {where}")
                # No longer than the fewest digits that read back, in printf's %g form.
                self.assertLessEqual(len(got[key]), len(shortest(value, fmt)), f"{key} {where}: {got[key]}")
            elif isinstance(value, int):
                self.assertIsInstance(got[key], Number, key)
                self.assertEqual(int(got[key]), value, f"{key} {where}")
            else:
                self.assertEqual(got[key], value, f"{key} {where}")

    def test_every_value_matches_pythons_reading(self):
        rng = random.Random(20261224)
        for sample in interesting_samples(rng):
            data = self.inspect_file(sample)
            for offset in range(len(data) + 1):
                with self.subTest(data=data.hex(), offset=offset):
                    self.check(data, offset)

    def test_shortest_float_text(self):
        data = self.inspect_file(struct.pack("<f", 0.1) + struct.pack("<d", 0.1) + struct.pack("<f", 1.5e-7))
        raw = lib.tb_inspect_json(0).decode()
        self.assertIn('"float32_le":0.1,', raw)
        self.assertIn('"float64_le":0.1,', lib.tb_inspect_json(4).decode())
        self.assertIn('"float32_le":1.5e-07,', lib.tb_inspect_json(12).decode())
        data = self.inspect_file(bytes.fromhex("00000080") + struct.pack("<d", -0.0))
        self.assertIn('"float32_le":-0,', lib.tb_inspect_json(0).decode())
        self.assertIn('"float64_le":-0,', lib.tb_inspect_json(4).decode())
        self.check(data, 0)


if __name__ == "__main__":
    unittest.main()
