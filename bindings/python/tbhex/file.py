"""The open file of the engine as a Python object."""

import collections
import json
import os
import threading

from . import _library

_INT64_MAX = 2**63 - 1
_INT32_MAX = 2**31 - 1
_SEARCH_MODES = ("hex", "ascii", "utf16")
_PAGE_ROWS_MAX = 1000

# The engine keeps one open file and its result tables for the whole process
# and takes no locks: every use goes through this lock, which also keeps a
# call and the reading of its per-thread error text on one thread.
_lock = threading.RLock()
_lib = None
_current = None  # the File that the engine has open


class TbhexError(Exception):
    """A failed engine call; the message is the engine's error text."""


SearchResult = collections.namedtuple("SearchResult", ["offsets", "truncated"])
SearchResult.__doc__ = "Match offsets (at most 10000, ascending) and whether more were found."


def _engine():
    global _lib
    if _lib is None:
        _lib = _library.load()
    return _lib


def _failure():
    message = _engine().tb_last_error().decode("utf-8", "replace")
    return TbhexError(message or "the engine call failed")


def _c_text(value, what):
    """Text for a char* argument: str (UTF-8), bytes or a path-like object."""
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise TbhexError(f"{what} contains a NUL byte")
    return data


def _c_path(path):
    data = os.fsencode(path)
    if b"\0" in data:
        raise TbhexError("path contains a NUL byte")
    return data


def _c_int(value, what, low, high):
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise TbhexError(f"{what} out of range: {value}")
    return value


def _c_offset(value, what="offset"):
    return _c_int(value, what, -_INT64_MAX - 1, _INT64_MAX)


def _hex_of(data):
    """Bytes to stage, given as bytes-like data or as hex text ("de ad be ef")."""
    if isinstance(data, str):
        return _c_text(data, "hex bytes")
    if isinstance(data, (bytes, bytearray, memoryview)):
        raw = bytes(data)
        if not raw:
            raise TbhexError("no bytes given")
        return raw.hex().encode("ascii")
    raise TypeError(f"data must be bytes or hex text, not {type(data).__name__}")


def _json(text):
    if not text:
        raise _failure()
    return json.loads(text.decode("utf-8", "surrogateescape"))


class File:
    """The file open in the engine, read-only or (writable=True) accepting staged edits.

    Use it as a context manager, or call close(). The views and size() see the
    file with the staged edits applied; search, compare and entropy read the
    bytes as they were when the file was opened.
    """

    def __init__(self, path, writable=False):
        global _current
        self.path = os.fspath(path)
        self.writable = bool(writable)
        c_path = _c_path(path)
        with _lock:
            lib = _engine()
            rc = lib.tb_open_rw(c_path) if self.writable else lib.tb_open(c_path)
            # Opening released whatever was open, successful or not.
            _current = self if rc == 0 else None
            if rc != 0:
                raise _failure()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed" if self.closed else ("writable" if self.writable else "read-only")
        return f"<tbhex.File {self.path!r} {state}>"

    @property
    def closed(self):
        return _current is not self

    def close(self):
        """Closes the file, dropping staged edits. Closing twice is allowed."""
        global _current
        with _lock:
            if _current is self:
                _engine().tb_close()
                _current = None

    def _lib(self):
        if _current is not self:
            raise TbhexError("file is closed")
        return _engine()

    # ---- views ----------------------------------------------------------

    def size(self):
        """Exact size in bytes of the file with the staged edits applied."""
        with _lock:
            return self._lib().tb_file_size()

    def info(self):
        """The summary: name, size, is_rw, entropy_avg, modified, staged_bytes."""
        with _lock:
            return _json(self._lib().tb_info_json())

    def page(self, offset=0, rows=64, raw=False):
        """Rows of 16 bytes from offset as dicts ("off", "hex", "ascii"; raw: "off", "bytes_hex")."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with _lock:
            return _json(self._lib().tb_page(offset, rows, b"raw" if raw else None))

    def text(self, offset=0, rows=64):
        """The printable characters of each row as dicts ("off", "text")."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with _lock:
            return _json(self._lib().tb_ascii_only(offset, rows))

    def read(self, offset=0, length=None):
        """Bytes of the edited file from offset, up to length bytes or its end."""
        offset = _c_int(offset, "offset", 0, _INT64_MAX)
        with _lock:
            end = self.size()
            if length is not None:
                end = min(end, offset + _c_int(length, "length", 0, _INT64_MAX))
            chunks = []
            at = offset
            while at < end:
                rows = min(_PAGE_ROWS_MAX, (end - at + 15) // 16)
                page = _json(self._lib().tb_page(at, rows, b"raw"))
                data = bytes.fromhex("".join(row["bytes_hex"] for row in page))
                chunks.append(data[: end - at])
                at += len(data)
            return b"".join(chunks)

    # ---- search ---------------------------------------------------------

    def search(self, pattern, mode="hex", start=0):
        """Finds pattern ("hex" digit pairs with ?? wildcards, "ascii" bytes or
        "utf16" text) from start; returns SearchResult(offsets, truncated)."""
        if mode not in _SEARCH_MODES:
            raise TbhexError(f"unknown search mode: {mode} (use hex|ascii|utf16)")
        c_pattern = _c_text(pattern, "pattern")
        start = _c_offset(start, "start")
        with _lock:
            lib = self._lib()
            if lib.tb_search(mode.encode(), c_pattern, start) != 0:
                raise _failure()
            offsets = []
            while True:
                off = lib.tb_search_next()
                if off < 0:
                    break
                offsets.append(off)
            return SearchResult(offsets, lib.tb_search_truncated() == 1)

    def match_context(self, index):
        """The bytes around match `index` of the last search (up to 16 either side)."""
        index = _c_int(index, "index", -_INT32_MAX - 1, _INT32_MAX)
        with _lock:
            lib = self._lib()
            count = lib.tb_search_count()
            text = lib.tb_search_field(index, b"context_hex")
            if not 0 <= index < count:
                raise _failure()
            return bytes.fromhex(text.decode("ascii"))

    # ---- comparison and entropy -----------------------------------------

    def compare(self, other):
        """Runs of differing bytes against the file at `other`, as tuples
        (offset, bytes of this file, bytes of the other file)."""
        c_other = _c_path(other)
        with _lock:
            lib = self._lib()
            if lib.tb_compare(c_other) != 0:
                raise _failure()
            runs = []
            for i in range(lib.tb_compare_count()):
                offset = int(lib.tb_compare_field(i, b"offset"), 16)
                mine = bytes.fromhex(lib.tb_compare_field(i, b"this_hex").decode("ascii"))
                theirs = bytes.fromhex(lib.tb_compare_field(i, b"other_hex").decode("ascii"))
                runs.append((offset, mine, theirs))
            return runs

    def entropy(self):
        """The entropy profile: entropy_avg, entropy_min, entropy_max, buckets, sampled_bytes."""
        with _lock:
            return _json(self._lib().tb_entropy_json())

    # ---- editing --------------------------------------------------------

    def write(self, offset, data):
        """Stages an overwrite at offset with data (bytes, or hex text)."""
        self._stage("tb_write", _hex_of(data), _c_offset(offset))

    def insert(self, offset, data):
        """Stages an insertion of data (bytes, or hex text) before offset."""
        self._stage("tb_insert", _hex_of(data), _c_offset(offset))

    def delete(self, offset, length):
        """Stages the removal of length bytes at offset."""
        offset = _c_offset(offset)
        length = _c_int(length, "length", -_INT64_MAX - 1, _INT64_MAX)
        with _lock:
            if self._lib().tb_delete(offset, length) != 0:
                raise _failure()

    def _stage(self, func, hex_text, offset):
        with _lock:
            if getattr(self._lib(), func)(hex_text, offset) != 0:
                raise _failure()

    def staged(self):
        """The staged edits as dicts (op, offset, len and, except for deletions, bytes)."""
        with _lock:
            return _json(self._lib().tb_staged_json())

    def discard(self):
        """Drops every staged edit."""
        with _lock:
            if self._lib().tb_discard() != 0:
                raise _failure()

    def save(self, path=None):
        """Writes the edited file: over this file when path is None (which then
        shows the saved bytes), else to path (this file stays as opened)."""
        c_path = None if path is None else _c_path(path)
        if c_path == b"":
            raise TbhexError("empty path: use save() to save in place")
        with _lock:
            if self._lib().tb_save(c_path) != 0:
                failure = _failure()
                # A failed reopening after saving in place leaves no file open.
                if _engine().tb_file_size() < 0:
                    self._forget()
                raise failure

    def _forget(self):
        global _current
        if _current is self:
            _current = None


def open(path, writable=False):
    """Same as File(path, writable)."""
    return File(path, writable)
