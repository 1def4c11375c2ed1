"""The tool against the conventions of xxd, hexdump, cmp, diff and grep, byte for
byte where the output is the peer's own format: input from pipes and devices,
ranges, whole-file dumps, copy-as, reverse, exit codes."""

import ctypes
import errno
import json
import os
import pty
import re
import socket
import struct
import subprocess
import sys
import threading
import unittest

from test_cli import TBHEX, Files, peer, run

# Fixtures: empty, one byte, not a multiple of the row, rows that repeat
# (squeezed in the middle and at the end), every byte value.
def fixtures(rng):
    return {
        "empty": b"",
        "one": b"A",
        "odd": bytes(rng.randbytes(37)),
        "rows": bytes(rng.randbytes(1000)),
        "zeros": bytes(48),
        "zeros_tail": bytes(40),
        "runs": b"head" + bytes(100) + b"middle" + b"\xff" * 64 + b"tail" + bytes(64),
        "all": bytes(range(256)) * 3 + b"end",
    }


def peer_run(*args, data=None):
    return subprocess.run(list(map(str, args)), capture_output=True, input=data, timeout=60,
                          stdin=subprocess.DEVNULL if data is None else None)


class Input(Files):
    def test_pipe_dash_and_no_file_read_standard_input(self):
        data = self.sample(100)
        want = peer("hexdump", "-C", self.make("d.bin", data)).decode()
        for args in (["page", "-C"], ["page", "-C", "-"], ["page", "-C", "/dev/stdin"]):
            with self.subTest(args=args):
                self.assertEqual(self.ok(*args, data=data), want)
        info = self.ok("info", data=data)
        self.assertIn("file      standard input (read into memory)\n", info)
        self.assertIn("size      100 bytes (0x64)\n", info)

    def test_fifo_and_socket_are_read_like_pipes(self):
        data = self.sample(3000)
        want = peer("xxd", "-p", self.make("d.bin", data))
        fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(fifo)

        def feed():
            with open(fifo, "wb") as f:
                f.write(data)
        writer = threading.Thread(target=feed)
        writer.start()
        self.assertEqual(self.ok("page", "--format", "hex", fifo).encode(), want)
        writer.join()

        ours, theirs = socket.socketpair()
        self.addCleanup(ours.close)
        proc = subprocess.Popen([TBHEX, "page", "--format", "hex", "-"], stdin=theirs, stdout=subprocess.PIPE)
        theirs.close()
        ours.sendall(data)
        ours.shutdown(socket.SHUT_WR)
        out, _ = proc.communicate(timeout=60)
        self.assertEqual((proc.returncode, out), (0, want))

    def test_a_character_device_needs_a_length(self):
        res = run("page", "/dev/zero")
        self.assertEqual((res.returncode, res.stdout), (1, b""))
        self.assertIn("give -l LENGTH", res.stderr.decode())
        self.assertEqual(self.ok("page", "-C", "/dev/zero", "-l", "40").encode(),
                         peer("hexdump", "-C", "-n", "40", "/dev/zero"))
        self.assertEqual(self.ok("page", "-C", "/dev/urandom", "-n", "3").count("\n"), 4)

    def test_a_device_at_its_end_is_an_empty_input(self):
        # /dev/null ends at once (run() gives it as standard input when no
        # data is given): the peers print nothing, and so does the tool.
        for args in (["page", "-C", "/dev/null"], ["page", "-C"], ["page", "--format", "hex", "-"]):
            with self.subTest(args=args):
                self.assertEqual(self.ok(*args).encode(), peer("hexdump", "-C", "/dev/null"))
        self.assertIn("size      0 bytes (0x0)\n", self.ok("info", "/dev/null"))
        self.assertEqual(run("search", "/dev/null", "--text", "x").returncode,
                         peer_run("grep", "-q", "x", "/dev/null").returncode)

    def test_a_range_stops_reading_an_endless_pipe(self):
        # `yes` never ends: only the bytes the range needs are read.
        with subprocess.Popen(["yes", "abc"], stdout=subprocess.PIPE) as yes:
            res = subprocess.run([TBHEX, "page", "--format", "hex", "-s", "4", "-l", "8"], stdin=yes.stdout,
                                 capture_output=True, timeout=60)
            yes.kill()
        self.assertEqual((res.returncode, res.stdout), (0, b"abc\nabc\n".hex().encode() + b"\n"))

    def test_files_that_report_size_0_are_read_as_streams(self):
        # /proc files have bytes behind their size of 0, as the peers read them.
        for path in ("/proc/version", "/proc/sys/kernel/ostype"):
            with self.subTest(path=path):
                self.assertEqual(self.ok("page", "-C", path), peer("hexdump", "-C", path).decode())
                self.assertEqual(self.ok("search", path, "--text", "Linux", "-d", "-m", "1").splitlines()[0],
                                 "%08d" % peer("cat", path).index(b"Linux"))
        # One that never ends is cut at 64 MiB, with a word; -l reads what it says, silently.
        res = run("info", "/proc/self/pagemap")
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertIn("size      67108864 bytes", res.stdout.decode())
        self.assertEqual(res.stderr.decode(), "tbhex: /proc/self/pagemap reports size 0 and does not end within "
                                              "64 MiB: only those are read (-l LENGTH reads more)\n")
        self.assertIn("size      24 bytes", self.ok("info", "-l", "24", "/proc/self/pagemap"))
        # A file that is empty indeed is the engine's to open, and to edit in place.
        empty = self.make("empty", b"")
        self.assertEqual(self.ok("page", empty), "")
        self.assertEqual(self.ok("edit", empty, "--insert", "0:4142", "--in-place").splitlines()[-1],
                         f"saved 1 edit to {empty} (2 bytes)")
        with open(empty, "rb") as f:
            self.assertEqual(f.read(), b"AB")

    def test_a_file_alone_is_paged(self):
        path = self.make("f.bin", self.sample(100))
        self.assertEqual(self.ok(path, "-C"), self.ok("page", path, "-C"))
        self.assertEqual(self.ok("-", "-l", "3", data=b"abcdef"), self.ok("page", "-l", "3", data=b"abcdef"))
        # A file named like a command is the command, unless written as a path.
        os.chdir(self.dir)
        self.addCleanup(os.chdir, os.path.dirname(os.path.abspath(__file__)))
        self.make("info", b"ABC")
        self.assertTrue(self.ok("./info").startswith("00000000  41 42 43"))
        self.assertIn("size      3 bytes", self.ok("info", data=b"xyz"))
        res = run("no-such-thing")
        self.assertEqual((res.returncode, res.stderr.decode().splitlines()[0]),
                         (2, "tbhex: unknown command: no-such-thing (and no file of that name)"))

    def test_a_terminal_on_standard_input_shows_the_usage(self):
        pid, fd = pty.fork()
        if pid == 0:
            os.execv(TBHEX, [TBHEX, "page"])
        out = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 2)
        self.assertIn(b"tbhex: missing FILE", out)
        self.assertIn(b"usage: tbhex page", out)

    def test_piped_input_is_edited_only_to_another_file(self):
        res = run("edit", "--write", "0:41", "--in-place", data=b"xyz")
        self.assertEqual(res.returncode, 2)
        self.assertIn("standard input (read into memory) cannot be saved in place", res.stderr.decode())
        out = os.path.join(self.dir, "out.bin")
        got = self.ok("edit", "--write", "0:41", "--insert", "3:21", "--out", out, data=b"xyz")
        self.assertTrue(got.endswith(f"saved 2 edits to {out} (4 bytes)\n"), got)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"Ayz!")


class Dump(Files):
    def test_canonical_is_hexdump_c_byte_for_byte(self):
        for name, data in fixtures(self.rng).items():
            path = self.make(name, data)
            size = len(data)
            for opts in ([], ["-v"], ["-s", "5"], ["-l", "33"], ["-s", "0x11", "-l", "0x40"], ["-s", str(size)]):
                if opts[:2] == ["-s", "5"] and size < 5 or opts[:2] == ["-s", "0x11"] and size < 17:
                    continue
                with self.subTest(name=name, opts=opts):
                    peer_opts = [{"-l": "-n"}.get(o, o) for o in opts]
                    want = peer("hexdump", "-C", *peer_opts, path)
                    self.assertEqual(self.ok("page", "-C", *opts, path).encode(), want)
        # Through a pipe, and from the end as xxd counts it.
        data = fixtures(self.rng)["runs"]
        path = self.make("p", data)
        self.assertEqual(self.ok("page", "-C", data=data).encode(), peer("hexdump", "-C", path))
        self.assertEqual(self.ok("page", "-C", "-s", "-70", path).encode(),
                         peer("hexdump", "-C", "-s", len(data) - 70, path))

    def test_offsets_past_4_gib_grow_as_hexdumps_do(self):
        path = os.path.join(self.dir, "sparse.bin")
        with open(path, "wb") as f:
            f.truncate((4 << 30) + 20)
            f.seek((4 << 30) - 7)
            f.write(b"across the 4 GiB line")
        self.assertEqual(self.ok("page", "-C", "-s", "0xfffffff0", path).encode(),
                         peer("hexdump", "-C", "-s", "0xfffffff0", path))

    def test_own_layout_squeezes_and_shows_the_last_row(self):
        for name, data in fixtures(self.rng).items():
            path = self.make(name, data)
            with self.subTest(name=name):
                want = peer("hexdump", "-C", path).decode().splitlines()[:-1]
                every = peer("hexdump", "-C", "-v", path).decode().splitlines()[:-1]
                # hexdump closes a squeezed run with its end offset; the tool
                # shows the file's last row again instead, as xxd -a does.
                if want and want[-1] == "*":
                    want.append(every[-1])
                self.assertEqual(self.ok("page", path).splitlines(), want)
                self.assertEqual(self.ok("page", "-v", path).splitlines(), every)

    def test_columns_groups_and_decimal_offsets(self):
        data = bytes(self.rng.randbytes(61))
        path = self.make("c.bin", data)

        def model(cols, group, decimal):
            lines = []
            for at in range(0, len(data), cols):
                row = data[at:at + cols]
                hexpart = ""
                for i in range(cols):
                    hexpart += f"{row[i]:02x}" if i < len(row) else "  "
                    if (group and (i + 1) % group == 0) or i == cols - 1:
                        hexpart += " "
                    if group == 1 and (i + 1) % 8 == 0 and i != cols - 1:
                        hexpart += " "
                text = "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in row)
                lines.append((f"{at:08d}" if decimal else f"{at:08x}") + "  " + hexpart + " |" + text + "|")
            return lines
        for cols, group, decimal in [(16, 1, False), (8, 1, True), (7, 3, False), (32, 4, False),
                                     (10, 0, True), (1, 1, False), (256, 2, False)]:
            with self.subTest(cols=cols, group=group, decimal=decimal):
                args = ["page", path, "-v", "-c", cols, "-g", group] + (["-d"] if decimal else [])
                self.assertEqual(self.ok(*args).splitlines(), model(cols, group, decimal))

    def test_text_rows_follow_the_columns_and_offsets(self):
        data = self.sample(97)
        path = self.make("t.bin", data)
        for cols, decimal, start in [(10, True, 0), (16, False, 5), (1, False, 90)]:
            with self.subTest(cols=cols, decimal=decimal, start=start):
                want = [(f"{at:08d}" if decimal else f"{at:08x}") + "  " +
                        "".join(chr(b) for b in data[at:at + cols] if 0x20 <= b < 0x7F)
                        for at in range(start, len(data), cols)]
                args = ["text", path, "-c", cols, "-s", start] + (["-d"] if decimal else [])
                self.assertEqual(self.ok(*args).splitlines(), want)

    def test_ranges_as_xxd_takes_them(self):
        data = bytes(self.rng.randbytes(5000))
        path = self.make("r.bin", data)
        for ours, theirs in [(["-s", "-64"], ["-s", "-64"]), (["-s", "1k", "-l", "0x20"], ["-s", "1024", "-l", "32"]),
                             (["-l", "100000"], []), (["-s", "4999"], ["-s", "4999"]), (["-s", "+7"], ["-s", "7"])]:
            with self.subTest(ours=ours):
                self.assertEqual(self.ok("page", "--format", "hex", *ours, path).encode(),
                                 peer("xxd", "-p", *theirs, path))
        self.assertEqual(self.ok("page", "-s", "5000", path), "")
        res = run("page", "-s", "5001", path)
        self.assertEqual((res.returncode, res.stderr.decode()),
                         (1, "tbhex: offset 5001 (0x1389) is past the end of the file (5000 bytes)\n"))
        big = self.make("big.bin", bytes(3 * 1024 * 1024 + 5))
        self.assertEqual(self.ok("page", "--raw", "-s", "3M", big), "0000000000\n")
        self.assertEqual(self.ok("page", "-C", "-s", "1G", "/dev/zero", "-l", "1"),
                         "40000000  00                                                |.|\n40000001\n")

    def test_a_failed_write_is_reported_and_ends_the_dump(self):
        path = self.make("w.bin", bytes(self.rng.randbytes(1 << 20)))
        for args in (["page", "-v"], ["page", "--format", "c"], ["text"]):
            with self.subTest(args=args):
                with open("/dev/full", "wb") as full:
                    res = subprocess.run([TBHEX, *args, path], stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((res.returncode, res.stderr.decode()),
                                 (1, "tbhex: write error on standard output (No space left on device)\n"))

    def test_json_rows_span_pages_of_1000_rows(self):
        data = bytes(self.rng.randbytes(40000 + 7))
        path = self.make("j.bin", data)
        rows = json.loads(self.ok("page", "--raw", "--json", "-s", "3", path))
        self.assertEqual(len(rows), 2501)
        self.assertEqual(rows[2500]["off"], "0x%016x" % (3 + 16 * 2500))
        got = b"".join(bytes.fromhex(r["bytes_hex"]) for r in rows)
        self.assertEqual(got[:len(data) - 3], data[3:])
        full = json.loads(self.ok("page", "--json", "-l", "20", path))
        self.assertEqual([r["off"] for r in full], ["0x%016x" % 0, "0x%016x" % 16])


class CopyAs(Files):
    def test_formats_match_their_peers(self):
        for name, data in fixtures(self.rng).items():
            path = self.make(name + ".bin", data)
            for fmt, peer_args in [("hex", ["xxd", "-p"]), ("c", ["xxd", "-i"]), ("binary", ["xxd", "-b"]),
                                   ("base64", ["base64"])]:
                with self.subTest(name=name, fmt=fmt):
                    self.assertEqual(self.ok("page", "--format", fmt, path).encode(), peer(*peer_args, path))
            with self.subTest(name=name, fmt="python"):
                self.assertEqual(self.ok("page", "--format", "python", path), repr(data) + "\n")
        data = fixtures(self.rng)["all"]
        path = self.make("1st file.bin", data)
        for fmt, flag in [("hex", "-p"), ("c", "-i"), ("binary", "-b")]:
            for opts in (["-c", "5"], ["-s", "100", "-l", "77"], ["-c", "1", "-l", "3"], ["-s", "9", "-l", "0"]):
                with self.subTest(fmt=fmt, opts=opts):
                    self.assertEqual(self.ok("page", "--format", fmt, *opts, path).encode(),
                                     peer("xxd", flag, *opts, path))
            with self.subTest(fmt=fmt, stdin=True):
                self.assertEqual(self.ok("page", "--format", fmt, data=data).encode(),
                                 peer_run("xxd", flag, data=data).stdout)
        # An empty range is still a literal, and still an array of rows.
        self.assertEqual(self.ok("page", "--format", "python", "-l", "0", path), "b''\n")
        self.assertEqual(self.ok("page", "--json", "-l", "0", path), "[]\n")
        self.assertEqual(self.ok("page", "--json", "--raw", "-l", "0", path), "[]\n")
        self.assertEqual(self.ok("text", "--json", "-l", "0", path), "[]\n")
        for quotes in (b"it's", b'say "hi"', b"'\"", b"\\\t\r\n\x7f\x80"):
            with self.subTest(quotes=quotes):
                self.assertEqual(self.ok("page", "--format", "python", data=quotes), repr(quotes) + "\n")


class Reverse(Files):
    def round_trip(self, dump, *patch_args):
        out = os.path.join(self.dir, "out.bin")
        if os.path.exists(out):
            os.unlink(out)
        res = run("patch", *patch_args, "--out", out, data=dump)
        self.assertEqual(res.returncode, 0, res.stderr)
        with open(out, "rb") as f:
            return f.read()

    def test_dumps_of_every_kind_give_the_bytes_back(self):
        for name, data in fixtures(self.rng).items():
            path = self.make(name, data)
            dumps = {
                "own": run("page", path).stdout,
                "own -v -c 7 -g 3": run("page", "-v", "-c", "7", "-g", "3", path).stdout,
                "own -c 32 -g 0": run("page", "-c", "32", "-g", "0", path).stdout,
                "coloured": run("page", "--color=always", path).stdout,
                "hexdump -C": peer("hexdump", "-C", path),
                "xxd": peer("xxd", path),
                "xxd -a": peer("xxd", "-a", path),
                "xxd -c 5 -g 1": peer("xxd", "-c", "5", "-g", "1", path),
                "xxd -p": peer("xxd", "-p", path),
                # Decimal offsets, told by rows that follow each other only in decimal.
                "xxd -d": peer("xxd", "-d", path),
                "own -d, untold": run("page", "-d", "-c", "10", path).stdout,
            }
            for kind, dump in dumps.items():
                with self.subTest(name=name, kind=kind):
                    self.assertEqual(self.round_trip(dump), data)
            with self.subTest(name=name, kind="own -d"):
                self.assertEqual(self.round_trip(run("page", "-d", path).stdout, "-d"), data)

    def test_word_layouts_give_their_bytes_back_or_are_refused_never_misread(self):
        # Plain hexdump and od -x show 16-bit little-endian words (the last one padded) and close
        # with the true length; od writes its offsets in octal; xxd -e shows little-endian words.
        # Where the rows cannot tell the radix or the order, the dump is refused with the line,
        # and the option that says it gives the bytes.
        layouts = [(["hexdump"], ["-A", "x"]), (["hexdump", "-x"], ["-A", "x"]), (["od", "-x"], ["-A", "o"]),
                   (["od", "-A", "x", "-x"], ["-A", "x"]), (["od", "-A", "d", "-x"], ["-A", "d"]),
                   (["xxd", "-e"], ["--order=little"]), (["xxd", "-e", "-g", "2"], ["--order=little"]),
                   (["xxd", "-e", "-g", "8", "-c", "24"], ["--order=little"])]
        cases = dict(fixtures(self.rng), abc=b"abc", text=b"the quick brown fox jumps" * 9,
                     controls=bytes(range(1, 32)) * 2)
        out = os.path.join(self.dir, "out.bin")
        for name, data in cases.items():
            path = self.make(name, data)
            for layout, says in layouts:
                with self.subTest(name=name, layout=layout):
                    dump = peer(*layout, path)
                    if os.path.exists(out):
                        os.unlink(out)
                    res = run("patch", "--out", out, data=dump)
                    if res.returncode == 0:
                        with open(out, "rb") as f:
                            self.assertEqual(f.read(), data)
                    else:
                        self.assertRegex(res.stderr.decode(), r"^tbhex: \(standard input\):\d+: (cannot tell|.* alone is) .* give ")
                        self.assertFalse(os.path.exists(out))
                        # Rows with text (or with offsets that follow each other) always decide.
                        self.assertIn(name, ("zeros", "zeros_tail", "runs", "controls", "empty"))
                    self.assertEqual(self.round_trip(dump, *says), data)
        # The cases the issue names: hexdump's padded last word and xxd -e from byte 1 on.
        self.assertEqual(self.round_trip(peer("hexdump", self.make("abc", b"abc"))), b"abc")
        self.assertEqual(self.round_trip(peer("od", "-x", self.make("big", b"\x01" + b"ab" * 40))),
                         b"\x01" + b"ab" * 40)

    def test_a_word_dump_without_its_closing_offset_or_cut_inside_a_word_is_refused(self):
        out = os.path.join(self.dir, "never.bin")
        for dump, line, message in [
                (b"0000000 6261 0063\n", 1, "the dump ends without its closing offset line"),
                (b"0000000 6261 6463\n0000003\n", 2, "the closing offset cuts a byte that is not padding"),
                (b"0000000 6261 6463\n0000001\n", 2, "the closing offset 0x1 falls inside the last row"),
                (b"0000000 6261 0063\n0000003\n0000000 4141\n", 3, "a line after the closing offset")]:
            with self.subTest(dump=dump):
                res = run("patch", "--out", out, data=dump)
                self.assertEqual(res.returncode, 1)
                self.assertRegex(res.stderr.decode(), rf"^tbhex: \(standard input\):{line}: {message}")
                self.assertFalse(os.path.exists(out))

    def test_layouts_it_does_not_read_are_refused_not_misread(self):
        # Bits, single bytes and words of other widths, decimal words, and an xxd row whose
        # text column is not one character a byte (cut by an editor): refused, nothing written.
        path = self.make("src.bin", b"abcdefghijklmnopqrstuvwxyz")
        out = os.path.join(self.dir, "never.bin")
        for layout in (["xxd", "-b"], ["od", "-t", "x1"], ["od", "-t", "x4"], ["hexdump", "-d"], ["od", "-c"]):
            with self.subTest(layout=layout):
                res = run("patch", "--out", out, data=peer(*layout, path))
                self.assertEqual(res.returncode, 1)
                self.assertRegex(res.stderr.decode(), r"^tbhex: \(standard input\):\d+: ")
                self.assertFalse(os.path.exists(out))
        cut = peer("xxd", path).replace(b"abcdefghijklmnop", b"abcdefghijkl")
        res = run("patch", "--out", out, data=cut)
        self.assertEqual((res.returncode, res.stderr.decode()[:54]),
                         (1, "tbhex: (standard input):1: not a line of a hex dump: 0"))
        self.assertFalse(os.path.exists(out))

    def test_a_new_file_is_written_as_the_dump_streams_with_holes_between_rows(self):
        # A row at 1 GiB: the file has its size, its bytes, and no blocks for the gap.
        out = os.path.join(self.dir, "sparse.bin")
        dump = b"00000000: 4142  AB\n40000000: 4344  CD\n"
        self.assertEqual(self.ok("patch", "--out", out, data=dump), f"saved 2 edits to {out} (1073741826 bytes)\n")
        st = os.stat(out)
        self.assertEqual(st.st_size, (1 << 30) + 2)
        self.assertLess(st.st_blocks * 512, 1 << 20)
        with open(out, "rb") as f:
            self.assertEqual(f.read(4), b"AB\0\0")
            f.seek(1 << 30)
            self.assertEqual(f.read(), b"CD")
        # A "*" run is written out, not left as a hole.
        data = b"x" + bytes(15) + bytes(16) * 20000 + b"y"
        self.assertEqual(self.round_trip(peer("hexdump", "-C", self.make("z.bin", data))), data)
        # Past what an offset or the file system can hold: said so, and nothing is left behind.
        res = run("patch", "--out", out, data=b"7fffffffffffffff: 4142  AB\n")
        self.assertEqual((res.returncode, res.stderr.decode()),
                         (1, "tbhex: (standard input):1: offset too large: 0x7fffffffffffffff\n"))
        probe = os.path.join(self.dir, "probe")
        try:
            with open(probe, "wb") as f:
                os.pwrite(f.fileno(), b"AB", 0x7fffffffffffff00)
            fs_refuses = False
        except OSError as e:
            fs_refuses = e.errno == errno.EFBIG
        os.unlink(probe)
        if fs_refuses:  # ext4 holds 16 TiB; tmpfs and btrfs hold what an offset does
            res = run("patch", "--out", out, data=b"7fffffffffffff00: 4142  AB\n")
            self.assertEqual(res.returncode, 1)
            self.assertRegex(res.stderr.decode(), r"^tbhex: offset too large: 0x7fffffffffffff02 \(past the largest")
        self.assertEqual(os.stat(out).st_size, (1 << 30) + 2)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["sparse.bin", "z.bin", "out.bin"]))

    def test_a_dump_patches_a_file_at_its_offsets_and_appends_past_the_end(self):
        data = bytes(self.rng.randbytes(300))
        target = self.make("t.bin", bytes(200))
        dump = run("page", "-s", "100", "-l", "150", self.make("d.bin", data)).stdout
        dump_file = self.make("dump.txt", dump)
        got = self.ok("patch", target, dump_file, "--in-place")
        self.assertEqual(got, f"saved 2 edits to {target} (250 bytes)\n")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), bytes(100) + data[100:250])
        # Past the end with a gap: zeros fill it, as xxd -r leaves it.
        self.assertEqual(self.round_trip(b"00000010: 4142\n"), bytes(16) + b"AB")
        # Stretches apart from each other are as many edits, past the default file's cap of 1000.
        target = self.make("t.bin", bytes(10000))
        dump = "".join(f"{2 * i:08x}: 41  A\n" for i in range(3000)).encode()
        self.assertEqual(self.ok("patch", target, "--in-place", data=dump), f"saved 3000 edits to {target} (10000 bytes)\n")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"A\0" * 3000 + bytes(4000))

    def test_a_malformed_line_is_refused_with_its_number_and_nothing_is_written(self):
        target = self.make("t.bin", b"0123456789")
        for dump, line in [(b"00000000  30 31  |01|\n00000002  3x  |.|\n", 2),
                           (b"00000000: 3031  01\nnonsense\n", 2), (b"*\n", 1), (b"3031\n303\n", 2)]:
            with self.subTest(dump=dump):
                res = run("patch", target, "--in-place", data=dump)
                self.assertEqual(res.returncode, 1)
                self.assertRegex(res.stderr.decode(), rf"^tbhex: \(standard input\):{line}: not a line of a hex dump")
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"0123456789")
        out = os.path.join(self.dir, "never.bin")
        self.assertEqual(run("patch", "--out", out, data=b"zz\n").returncode, 1)
        self.assertFalse(os.path.exists(out))
        # A dump cut short after "*" cannot tell how many rows repeat.
        dump = peer("hexdump", "-C", self.make("z.bin", bytes(64) + b"end")).splitlines(keepends=True)
        for cut in (dump[:2], dump[:2] + [b"\n"]):
            with self.subTest(cut=cut):
                res = run("patch", "--out", out, data=b"".join(cut))
                self.assertEqual((res.returncode, res.stderr.decode()),
                                 (1, "tbhex: (standard input):2: the dump ends after \"*\", before the row "
                                     "or offset that ends the repeated rows\n"))
                self.assertFalse(os.path.exists(out))


class Strings(Files):
    def test_runs_of_characters_match_gnu_strings(self):
        # Tabs belong to runs, newlines and bytes past 0x7e end them; a run that crosses
        # the tool's 1 MiB blocks, or ends the file, is one run.
        text = b"ab\0abcd\tef\nxyz\x80hello world\x01\x02ABCD"
        cases = dict(fixtures(self.rng), text=text,
                     random=self.rng.randbytes(300000),
                     across=self.rng.randbytes((1 << 20) - 3) + b"spans the block" + b"\0tail")
        for name, data in cases.items():
            path = self.make(name, data)
            for args in ([], ["-t", "x"], ["-n", "2", "-t", "d"], ["-n", "9", "-t", "o"], ["-n", "1"]):
                with self.subTest(name=name, args=args):
                    self.assertEqual(self.ok("strings", *args, path), peer("strings", *args, path).decode("latin-1"))
        files = [self.make("one", b"first string\0"), self.make("two", b"\x01second one")]
        self.assertEqual(self.ok("strings", *files), peer("strings", *files).decode())
        self.assertEqual(self.ok("strings", "-t", "x", data=text), peer_run("strings", "-t", "x", data=text).stdout.decode())


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def help_of(command):
    """A command's long options, as its --help lists them."""
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", run(command, "--help").stdout.decode())))


def commands():
    listing = run("--help").stdout.decode().split("commands:\n", 1)[1].split("\n\n", 1)[0]
    return re.findall(r"^  ([a-z]+) ", listing, re.M)


class Manuals(Files):
    def test_the_manual_page_names_every_command_and_option(self):
        with open(os.path.join(SOURCE, "tools", "man", "tbhex.1")) as f:
            page = f.read().replace("\\-", "-").replace("\\fB", "").replace("\\fR", "").replace("\\fI", "")
        for command in commands():
            with self.subTest(command=command):
                self.assertRegex(page, rf"\n\.BR {command} ")
                self.assertEqual([option for option in help_of(command) if option not in page], [],
                                 "in the help but not in tools/man/tbhex.1: add them to the page")

    def test_the_api_page_names_every_exported_function(self):
        with open(os.path.join(SOURCE, "src", "tbhex.map")) as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        # Every node's global part: the names of the map's nodes, its comments left out.
        names = [n for part in re.findall(r"global:(.*?)(?:local:|\})", text, re.S)
                 for n in re.findall(r"\b(tbf?_[a-z0-9_]+|tq_[a-z0-9_]+);", part)]
        with open(os.path.join(SOURCE, "tools", "man", "tbhex.3")) as f:
            page = f.read().replace("\\-", "-")
        self.assertGreater(len(names), 30)
        self.assertEqual([n for n in names if not re.search(rf"\b{n}\b", page)], [],
                         "exported but not in tools/man/tbhex.3: add them to the page")

    def complete(self, *words):
        """What bash offers for the last of `words`, with the completion sourced."""
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tbhex; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        res = subprocess.run(["bash", "-c", script, "_", os.path.join(SOURCE, "tools", "completion", "tbhex.bash"),
                              TBHEX, *words], capture_output=True, cwd=self.dir, timeout=60)
        self.assertEqual(res.stderr, b"")
        return res.stdout.decode().split()

    def test_bash_completion_offers_the_commands_and_each_commands_options(self):
        self.assertEqual(self.complete(""), commands())
        self.make("firmware.bin", b"")
        self.assertEqual(self.complete("fi"), ["firmware.bin"])  # tbhex FILE pages it
        for command in commands():
            with self.subTest(command=command):
                offered = {o.rstrip("=") for o in self.complete(command, "--")}
                self.assertEqual(offered, set(help_of(command)))
        self.assertEqual(self.complete("page", "--color=a"), ["auto", "always"])
        self.assertEqual(self.complete("page", "--format", ""), ["hex", "c", "binary", "python", "base64"])
        self.assertEqual(self.complete("patch", "-A", ""), ["x", "o", "d"])
        self.assertEqual(self.complete("strings", "-t", ""), ["x", "d", "o"])
        self.assertEqual(self.complete("diff", "fir"), ["firmware.bin"])


class ExitCodes(Files):
    def test_search_exits_as_grep(self):
        path = self.make("s.bin", b"one two three two")
        missing = os.path.join(self.dir, "missing")
        for ours, theirs in [(["--text", "two", path], ["two", path]), (["--text", "four", path], ["four", path]),
                             (["--ascii", "one", path], ["one", path]), (["--text", "x", missing], ["x", missing])]:
            with self.subTest(ours=ours):
                self.assertEqual(run("search", *ours).returncode, peer_run("grep", "-q", *theirs).returncode)

    def test_search_count_total_and_decimal_offsets(self):
        data = self.sample(30000) + b"ab" * 12000
        path = self.make("c.bin", data)
        total = len(re.findall(rb"ab", data))
        self.assertEqual(self.ok("search", path, "--text", "ab", "--count"), f"{total}\n")
        self.assertEqual(self.ok("search", path, "--text", "zzzzzz", "--count", status=1), "0\n")
        lines = self.ok("search", path, "--text", "ab").splitlines()
        self.assertEqual(lines[-1], f"10000 of {total} matches listed (the first 10000 are kept)")
        grep = peer("grep", "-obUa", "DEADBEEF", path).decode()
        offsets = [line.split(":")[0].rjust(8, "0") for line in grep.splitlines()]
        self.assertEqual(self.ok("search", path, "--text", "DEADBEEF", "-d").splitlines()[:-1], offsets)

    def test_diff_exits_and_ends_as_cmp(self):
        base = self.sample(200)
        a = self.make("a.bin", base)
        cases = {"same": base, "changed": base[:50] + b"X" + base[51:], "longer": base + b"\x00\x00xyz",
                 "shorter": base[:120], "empty": b""}
        for name, other in cases.items():
            b = self.make(name, other)
            for first, second in ((a, b), (b, a)):
                with self.subTest(name=name, first=first):
                    ours = run("diff", first, second)
                    theirs = peer_run("cmp", "-l", first, second)
                    self.assertEqual(ours.returncode, theirs.returncode)
                    # cmp's EOF line, in its words, after the runs on standard error.
                    self.assertEqual(ours.stderr.decode().replace("tbhex: ", "", 1),
                                     theirs.stderr.decode().replace("cmp: ", "", 1))
                    quiet = run("diff", "-q", first, second)
                    self.assertEqual((quiet.returncode, quiet.stdout),
                                     (theirs.returncode, peer_run("diff", "-q", first, second).stdout))
        self.assertEqual(run("diff", a, os.path.join(self.dir, "missing")).returncode, 2)
        # Bytes past the shorter file are no differences shown as real bytes.
        longer = self.make("l.bin", base + b"\x01" * 70)
        out = run("diff", a, longer).stdout.decode()
        self.assertIn("no differing bytes before the end of the shorter file", out)
        self.assertEqual(run("diff", "-", a, data=base[:50] + b"X" + base[51:]).returncode, 1)


class Edit(Files):
    def test_preview_shows_the_rows_around_each_edit(self):
        data = bytes(self.rng.randbytes(8192))
        path = self.make("e.bin", data)
        got = self.ok("edit", path, "--write", "0x1008:dead", "--insert", "0x10:00", "--delete", "0x1f00:4")
        rows = [line[:8] for line in got.splitlines() if re.match(r"[0-9a-f]{8}  ", line)]
        # The write moved one byte along by the insertion before it; each edit
        # shows its row with one row before and after, windows apart by "--".
        self.assertEqual(rows, ["00000000", "00000010", "00000020", "00000ff0", "00001000", "00001010",
                                "00001ef0", "00001f00", "00001f10"])
        self.assertEqual(got.count("\n--\n"), 2)
        row = next(line for line in got.splitlines() if line.startswith("00001000  "))
        self.assertEqual(bytes.fromhex(row[10:59]), data[0xfff:0x1008] + b"\xde\xad" + data[0x100a:0x100f])


class Version(Files):
    def test_version_names_tool_and_library(self):
        lib = ctypes.CDLL(os.environ["TBHEX_LIB"]) if not os.environ.get("TBHEX_PRELOAD") else None
        out = self.ok("--version")
        m = re.fullmatch(r"tbhex (\d+\.\d+\.\d+) \(libtbhex (\d+\.\d+\.\d+)\)\n", out)
        self.assertIsNotNone(m, out)
        if lib is not None:
            lib.tb_version.restype = ctypes.c_char_p
            self.assertEqual(m.group(2), lib.tb_version().decode())
        self.assertTrue(os.path.realpath(os.environ["TBHEX_LIB"]).endswith(m.group(2)))


class Inspect(Files):
    def test_table_holds_the_engines_values(self):
        data = struct.pack("<hId", -2, 4000000000, 0.1) + "é".encode()
        path = self.make("i.bin", data)
        doc = json.loads(self.ok("inspect", path, "0", "--json"))
        table = dict(line.split(None, 1) for line in self.ok("inspect", path, "0").splitlines())
        self.assertEqual(list(table), list(doc))
        self.assertEqual(table["int16_le"], "-2")
        self.assertEqual(table["uint32_le"], str(struct.unpack_from("<I", data)[0]))
        self.assertEqual(table["uint64_le"], doc["uint64_le"])
        at_float = self.ok("inspect", path, "6").splitlines()
        self.assertIn("float64_le  0.1", at_float)
        at_char = self.ok("inspect", path, "14").splitlines()
        self.assertIn("utf8        " + "é".encode().decode("latin-1") + "  (U+00E9)", at_char)
        self.assertIn("int64_le    -", at_char)
        # Counted from the end: the same two bytes.
        self.assertEqual(self.ok("inspect", path, "--", "-2"), self.ok("inspect", path, "14"))


class Colour(Files):
    def test_byte_classes_have_their_own_colours_in_both_columns(self):
        data = b"\x00A \x01\x80"
        got = run("page", "--color=always", data=data, env={"NO_COLOR": "1"}).stdout.decode()
        hex_part, text_part = got.split("  ", 1)[1].split(" |", 1)
        codes = re.findall(r"\x1b\[([0-9;]+)m([0-9a-f]{2})", hex_part)
        self.assertEqual([c[1] for c in codes], ["00", "41", "20", "01", "80"])
        self.assertEqual(len({c[0] for c in codes}), 5)
        text_codes = re.findall(r"\x1b\[([0-9;]+)m(.)", text_part)
        self.assertEqual([c[0] for c in text_codes[:5]], [c[0] for c in codes])
        self.assertRegex(got, r"^\x1b\[[0-9;]+m00000000\x1b\[0m")
        self.assertNotIn("\x1b", run("page", "--color=never", data=data).stdout.decode())

    def test_coloured_dump_is_the_plain_layout_with_each_bytes_tone(self):
        # A model of the coloured rows: a sequence where the tone changes, in the hex and
        # the text column alike, on hexdump -C's layout (the rows that take the vector path),
        # on another layout and on a short last row (the rows that do not).
        def tone(b):
            return "90" if b == 0 else "36" if 0x20 < b < 0x7F else "32" if b == 0x20 or 9 <= b <= 13 \
                else "35" if b < 0x80 else "33"

        def row(off, bs, cols):
            hex_at, at = [], 0
            for i in range(cols):
                hex_at.append(at)
                at += 3 + (1 if (i + 1) % 8 == 0 and i != cols - 1 else 0)
            width, line, at, last = at, f"\x1b[34m{off:08x}\x1b[0m  ", 0, None
            for i, b in enumerate(bs):
                line += " " * (hex_at[i] - at) + (f"\x1b[{tone(b)}m" if tone(b) != last else "") + f"{b:02x}"
                at, last = hex_at[i] + 2, tone(b)
            line += "\x1b[0m" + " " * (width - at) + " |"
            last = None
            for b in bs:
                line += (f"\x1b[{tone(b)}m" if tone(b) != last else "") + (chr(b) if 0x20 <= b < 0x7F else ".")
                last = tone(b)
            return line + "\x1b[0m|\n"

        def dump(data, cols):
            out, prev, squeezed = "", None, None
            for off in range(0, len(data), cols):
                bs = data[off:off + cols]
                if bs == prev:
                    out += "" if squeezed else "*\n"
                    squeezed = off
                    continue
                out, prev, squeezed = out + row(off, bs, cols), bs, None
            return out + (row(squeezed, prev, cols) if squeezed is not None else "")

        data = (bytes(range(256)) + self.rng.randbytes(4000) + bytes(64) + b"same tone all along" * 3
                + b"\t\n \x7f\x80\xff" * 5 + self.rng.randbytes(37))
        for name, content in [("mixed", data), ("ends squeezed", data[:4096] + b"\xee" * 80)]:
            path = self.make("c.bin", content)
            for cols in (16, 15):
                with self.subTest(name=name, cols=cols):
                    got = run("page", "--color=always", "-c", cols, path).stdout.decode("latin-1")
                    self.assertEqual(got, dump(content, cols))

    def test_help_tells_the_colours_and_exit_statuses(self):
        page = self.ok("page", "--help")
        for word in ("null", "printable ASCII", "whitespace", "control", "non-ASCII", "--color=WHEN"):
            self.assertIn(word, page)
        self.assertIn("exit status: 0 a match was found, 1 none, 2 trouble (as grep)", self.ok("search", "--help"))
        self.assertIn("exit status: 0 the files are the same, 1 they differ, 2 trouble (as cmp)",
                      self.ok("diff", "--help"))
        self.assertIn("NOTHING IS WRITTEN", self.ok("edit", "--help"))


if __name__ == "__main__":
    unittest.main()
