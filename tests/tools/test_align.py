"""tbhex diff --align and tbhex apply: the operations as a person reads them,
the JSON, and patch files that rebuild the other file byte for byte (checked
with cmp), refused for the wrong file or when damaged."""

import json
import os
import random
import subprocess
import tempfile
import unittest

TBHEX = os.environ.get("TBHEX_CLI", "tbhex")
SAME, DIFFERENT, TROUBLE = 0, 1, 2


def run(*args, data=None):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    return subprocess.run([TBHEX, *map(str, args)], capture_output=True, env=env, timeout=120,
                          stdin=subprocess.DEVNULL if data is None else None, input=data)


def edited(rng, data, edits, most):
    """`data` with `edits` random inserts, deletes and replaces of 1 to `most` bytes."""
    out = bytearray(data)
    for _ in range(edits):
        n, at = rng.randint(1, most), rng.randrange(len(out) + 1)
        kind = rng.randrange(3)
        if kind == 0:
            out[at:at] = rng.randbytes(n)
        elif kind == 1:
            del out[at:at + n]
        else:
            out[at:at + n] = rng.randbytes(rng.randint(1, most))
    return bytes(out)


def leb128_size(n):
    return max(1, (n.bit_length() + 6) // 7)


class Align(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, name, data):
        path = os.path.join(self.dir.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_the_operations_in_human_form(self):
        a, b = self.file("a", b"hello world"), self.file("b", b"hello brave new world")
        r = run("diff", "--align", a, b, "--color=never")
        self.assertEqual(r.returncode, DIFFERENT, r.stderr)
        self.assertEqual(r.stdout.decode().splitlines(), [
            "op       offset             length  other              length  first bytes              other's",
            "copy     000000000000            6  000000000000            6  68 65 6c 6c 6f 20        68 65 6c 6c 6f 20",
            "insert   000000000006            0  000000000006           10"
            "                           62 72 61 76 65 20 6e 65",
            "copy     000000000006            5  000000000010            5  77 6f 72 6c 64           77 6f 72 6c 64",
            "3 operations: 11 bytes copied, 10 inserted, 0 deleted, 0 replaced by 0",
        ])
        self.assertEqual(r.stderr, b"")

    def test_exit_status_is_diffs(self):
        a, b = self.file("a", b"same bytes"), self.file("b", b"same bytes")
        r = run("diff", "--align", a, b)
        self.assertEqual((r.returncode, r.stdout.decode().splitlines()[-1]),
                         (SAME, "1 operation: 10 bytes copied, 0 inserted, 0 deleted, 0 replaced by 0"))
        r = run("diff", "--align", a, os.path.join(self.dir.name, "missing"))
        self.assertEqual(r.returncode, TROUBLE)
        self.assertIn(b"cannot open", r.stderr)

    def test_json_operations_rebuild_the_other_file(self):
        rng = random.Random(4)
        a_bytes = rng.randbytes(300000)
        b_bytes = edited(rng, a_bytes, 12, 5000)
        # FILE from a pipe: read into memory first.
        r = run("diff", "--align", "-", self.file("b", b_bytes), "--json", data=a_bytes)
        self.assertEqual(r.returncode, DIFFERENT, r.stderr)
        doc = json.loads(r.stdout)
        rebuilt, at_a, at_b = bytearray(), 0, 0
        for op in doc["operations"]:
            self.assertEqual((int(op["offset"], 16), int(op["other_offset"], 16)), (at_a, at_b))
            if op["kind"] == "copy":
                rebuilt += a_bytes[at_a:at_a + op["len"]]
            else:
                rebuilt += b_bytes[at_b:at_b + op["other_len"]]
            at_a, at_b = at_a + op["len"], at_b + op["other_len"]
        self.assertEqual(bytes(rebuilt), b_bytes)
        t = doc["totals"]
        self.assertEqual((t["size"], t["other_size"], t["count"]), (len(a_bytes), len(b_bytes), len(doc["operations"])))

    def test_a_patch_rebuilds_the_other_file(self):
        rng = random.Random(9)
        for round_ in range(4):
            with self.subTest(round=round_):
                a_bytes = rng.randbytes(rng.choice([0, 1, 2000, 700000]))
                b_bytes = edited(rng, a_bytes, rng.randint(0, 10), 100000) if a_bytes else rng.randbytes(500)
                a, b = self.file("a", a_bytes), self.file("b", b_bytes)
                patch, out = os.path.join(self.dir.name, "p"), os.path.join(self.dir.name, "out")
                r = run("diff", "--align", a, b, "--patch", patch)
                self.assertIn(r.returncode, (SAME, DIFFERENT), r.stderr)
                doc = json.loads(run("diff", "--align", a, b, "--json").stdout)
                totals = doc["totals"]
                # The header, one record per operation (its kind and two
                # LEB128 lengths), and only the new bytes.
                records = sum(1 + leb128_size(op["len"]) + leb128_size(op["other_len"]) for op in doc["operations"])
                self.assertEqual(os.path.getsize(patch), 72 + records + totals["inserted"] + totals["replaced_by"])
                r = run("apply", patch, a, "--out", out)
                self.assertEqual((r.returncode, r.stderr), (0, b""))
                self.assertEqual(subprocess.run(["cmp", out, b]).returncode, 0)

    def test_apply_refuses_another_file_and_a_damaged_patch(self):
        rng = random.Random(2)
        a_bytes = rng.randbytes(100000)
        a, b = self.file("a", a_bytes), self.file("b", edited(rng, a_bytes, 5, 3000))
        patch, out = os.path.join(self.dir.name, "p"), os.path.join(self.dir.name, "out")
        self.assertEqual(run("diff", "--align", a, b, "--patch", patch).returncode, DIFFERENT)
        other_size = self.file("c", a_bytes + b"x")
        one_byte_off = self.file("d", bytes([a_bytes[0] ^ 1]) + a_bytes[1:])
        with open(patch, "rb") as f:
            whole = f.read()
        cut = self.file("cut", whole[:-10])
        cases = [
            (patch, other_size, f"{other_size} is not the file the patch was made from: "
                                f"{len(a_bytes) + 1} bytes, the patch wants {len(a_bytes)}"),
            (patch, one_byte_off, f"{one_byte_off} is not the file the patch was made from: its checksum differs"),
            (cut, a, f"{cut} is damaged: "),
            (a, a, f"{a} is not a tbhex patch file"),
        ]
        for patch_path, base, message in cases:
            with self.subTest(message=message):
                r = run("apply", patch_path, base, "--out", out)
                self.assertEqual(r.returncode, 1)
                self.assertTrue(r.stderr.decode().startswith("tbhex: " + message), r.stderr)
                self.assertFalse(os.path.exists(out))
        r = run("apply", patch, a, "--out", a)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"would overwrite", r.stderr)
        self.assertEqual(open(a, "rb").read(), a_bytes)
        self.assertEqual(run("apply", patch, a).returncode, TROUBLE)


if __name__ == "__main__":
    unittest.main()
