"""The open file of the engine as a Python object."""

from __future__ import annotations

import ctypes
import json
import operator
import os
import re
import threading
import weakref
from typing import Any, Dict, List, NamedTuple, Optional, Tuple, Union, overload

from . import _align, _inspect, _library
from .errors import TbhexError, from_engine

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Data = Union[bytes, bytearray, memoryview, str]

_INT64_MAX = 2**63 - 1
_INT32_MAX = 2**31 - 1
_SEARCH_MODES = ("hex", "ascii", "utf16")

# The engine keeps one open file and its result tables for the whole process
# and takes no locks: every use goes through this lock, which also keeps a
# call and the reading of its per-thread error text on one thread.
_lock = threading.RLock()
_lib: Optional[ctypes.CDLL] = None
# The token of the File that the engine has open, and its path. A token rather
# than the File itself, so that an unreferenced File can be collected (and then
# closes the engine's file).
_current_token: Optional[object] = None
_current_path: Optional[str] = None


class SearchResult(NamedTuple):
    """Stored match offsets (at most 10000, ascending), whether more were
    found than stored, and how many were found in all."""

    offsets: List[int]
    truncated: bool
    total: int


# A bytes object is made at its full size and filled in place by tb_read, as
# a C extension would do it: one copy, from the mapping into the result.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.restype = ctypes.py_object
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_bytes_address = ctypes.pythonapi.PyBytes_AsString
_bytes_address.restype = ctypes.c_void_p
_bytes_address.argtypes = [ctypes.py_object]


def _engine() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        _lib = _library.load()
    return _lib


def library_version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _engine().tb_version().decode("ascii")


def _failure(path: Optional[str] = None) -> TbhexError:
    return from_engine(_engine().tb_last_error().decode("utf-8", "replace"), path)


def _c_text(value: Any, what: str) -> bytes:
    """Text for a char* argument: str (UTF-8) or bytes-like."""
    if isinstance(value, str):
        data = value.encode("utf-8", "surrogateescape")
    elif isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    else:
        raise TypeError(f"{what} must be str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{what} contains a NUL byte")
    return data


def _c_path(path: Any) -> bytes:
    data = os.fsencode(path)
    if b"\0" in data:
        raise ValueError("path contains a NUL byte")
    return data


def _c_int(value: Any, what: str, low: int, high: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{what} out of range: {value}")
    return value


def _c_offset(value: Any, what: str = "offset") -> int:
    return _c_int(value, what, -_INT64_MAX - 1, _INT64_MAX)


def _non_negative(value: Any, what: str) -> int:
    value = _c_offset(value, what)
    if value < 0:
        raise ValueError(f"negative {what}: {value}")
    return value


# The engine's byte text: digit pairs, or "??" wildcards, with tab, space,
# comma and colon as separators anywhere but inside a pair.
_SEPARATORS = "\t ,:"
_HEX_TEXT = re.compile(r"[\t ,:]*(?:(?:[0-9A-Fa-f]{2}|\?\?)[\t ,:]*)+")


def _hex_of(data: Any) -> bytes:
    """Bytes to stage, given as bytes-like data or as hex text ("de ad be ef"),
    as plain hex digits for the engine."""
    if isinstance(data, str):
        if not _HEX_TEXT.fullmatch(data):
            raise ValueError(f"invalid hex bytes: {data}")
        if "??" in data:
            raise ValueError("wildcards not allowed in patch bytes")
        return data.translate({ord(c): None for c in _SEPARATORS}).encode("ascii")
    if isinstance(data, (bytes, bytearray, memoryview)):
        raw = bytes(data)
        if not raw:
            raise ValueError("no bytes given")
        return raw.hex().encode("ascii")
    raise TypeError(f"data must be bytes or hex text, not {type(data).__name__}")


# The engine's longest pattern, in bytes searched for.
_MAX_PATTERN = 4096


def _search_pattern(pattern: Any, mode: str) -> bytes:
    """The pattern for tb_search, refused here (ValueError, with the engine's
    texts) where the engine would refuse it, so that a bad pattern leaves the
    last search's matches in place."""
    data = _c_text(pattern, "pattern")
    if mode == "hex":
        text = data.decode("ascii", "replace")
        if not _HEX_TEXT.fullmatch(text):
            raise ValueError(f"invalid hex pattern: {text}")
        if len(text.translate({ord(c): None for c in _SEPARATORS})) // 2 > _MAX_PATTERN:
            raise ValueError("hex pattern too long")
    elif mode == "ascii":
        if not 0 < len(data) <= _MAX_PATTERN:
            raise ValueError("empty or too-long ascii pattern")
    elif not 0 < 2 * len(data) <= _MAX_PATTERN:  # utf16: at most two bytes per text byte
        raise ValueError("empty or too-long utf16 pattern")
    return data


def _json(text: Optional[bytes]) -> Any:
    if not text:
        raise _failure()
    return json.loads(text.decode("utf-8", "surrogateescape"))


def _release(token: object) -> None:
    """Closes the engine's file if `token`'s File still has it open."""
    global _current_token, _current_path
    with _lock:
        if _current_token is token:
            _engine().tb_close()
            _current_token = None
            _current_path = None


class File:
    """The file open in the engine, read-only or (writable=True) accepting staged edits.

    The engine holds one open file per process: opening a second File while
    one is open raises TbhexError. A File closes the engine's file when it is
    closed, when its with block ends, and when it is garbage-collected.

    len(f), f[i], f[a:b], read(), the views and size() see the file with the
    staged edits applied; search, compare and entropy read the bytes as they
    were when the file was opened.
    """

    def __init__(self, path: PathArg, writable: bool = False) -> None:
        global _current_token, _current_path
        self._token: Optional[object] = None
        self.path: Union[str, bytes] = os.fspath(path)
        self.writable = bool(writable)
        c_path = _c_path(path)
        with _lock:
            if _current_token is not None:
                raise TbhexError(f"a file is already open in this process: {_current_path!r} "
                                 "(the engine holds one open file; close that File first)")
            lib = _engine()
            rc = lib.tb_open_rw(c_path) if self.writable else lib.tb_open(c_path)
            if rc != 0:
                raise _failure(os.fsdecode(self.path))
            token = object()
            self._token = token
            _current_token = token
            _current_path = os.fsdecode(self.path)
            self._finalizer = weakref.finalize(self, _release, token)

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else ("writable" if self.writable else "read-only")
        return f"<tbhex.File {self.path!r} {state}>"

    @property
    def closed(self) -> bool:
        return self._token is None or _current_token is not self._token

    def close(self) -> None:
        """Closes the file, dropping staged edits. Closing twice is allowed."""
        if self._token is not None:
            self._finalizer()

    def _lib(self) -> ctypes.CDLL:
        if self.closed:
            raise TbhexError("file is closed")
        return _engine()

    def _forget(self) -> None:
        """The engine has no file open any more (a failed reopening)."""
        global _current_token, _current_path
        if _current_token is self._token:
            _current_token = None
            _current_path = None
        self._finalizer.detach()

    # ---- bytes ------------------------------------------------------------

    def size(self) -> int:
        """Exact size in bytes of the file with the staged edits applied."""
        with _lock:
            return int(self._lib().tb_file_size())

    def __len__(self) -> int:
        return self.size()

    def read(self, offset: int = 0, length: Optional[int] = None) -> bytes:
        """Bytes of the edited file from offset, up to length bytes or its end
        (b"" at or past the end)."""
        offset = _non_negative(offset, "offset")
        if length is not None:
            length = _non_negative(length, "length")
        with _lock:
            lib = self._lib()
            size = lib.tb_file_size()
            n = max(0, size - offset)
            if length is not None:
                n = min(n, length)
            if n == 0:
                return b""
            data = _new_bytes(None, n)
            got = lib.tb_read(offset, _bytes_address(data), n)
            if got < 0:
                raise _failure()
            return data if got == n else data[:got]

    @overload
    def __getitem__(self, key: int) -> int: ...

    @overload
    def __getitem__(self, key: slice) -> bytes: ...

    def __getitem__(self, key: Union[int, slice]) -> Union[int, bytes]:
        """f[i] is the byte at i (negative from the end); f[a:b] the bytes
        from a to b, as for bytes, with a step of 1 only."""
        with _lock:
            size = self.size()
            if isinstance(key, slice):
                if key.step not in (None, 1):
                    raise ValueError(f"slice step must be 1, not {key.step!r}")
                start, stop, _ = key.indices(size)
                return self.read(start, max(0, stop - start))
            index = operator.index(key)
            if index < 0:
                index += size
            if not 0 <= index < size:
                raise IndexError(f"tbhex.File index out of range: {key} (size {size})")
            return self.read(index, 1)[0]

    def inspect(self, offset: int) -> Dict[str, Any]:
        """What the bytes at offset mean: integers (int), floats (float),
        "binary", "utf8", "utf16le" (str), "unix32_le", "unix64_le"
        (datetime in UTC), "guid" (uuid.UUID); None where too few bytes remain.
        "offset" and "available" (bytes from there, at most 16) are ints."""
        offset = _non_negative(offset, "offset")
        with _lock:
            text = self._lib().tb_inspect_json(offset)
            if not text:
                raise _failure()
            return _inspect.values(text.decode("utf-8"))

    # ---- views ----------------------------------------------------------

    def info(self) -> Dict[str, Any]:
        """The summary: name, size, is_rw, entropy_avg, modified, staged_bytes."""
        with _lock:
            return _json(self._lib().tb_info_json())

    def page(self, offset: int = 0, rows: int = 64, raw: bool = False) -> List[Dict[str, str]]:
        """Rows of 16 bytes from offset as dicts ("off", "hex", "ascii"; raw: "off", "bytes_hex")."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with _lock:
            return _json(self._lib().tb_page(offset, rows, b"raw" if raw else None))

    def text(self, offset: int = 0, rows: int = 64) -> List[Dict[str, str]]:
        """The printable characters of each row as dicts ("off", "text")."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with _lock:
            return _json(self._lib().tb_ascii_only(offset, rows))

    # ---- search ---------------------------------------------------------

    def search(self, pattern: Union[str, bytes], mode: str = "hex", start: int = 0) -> SearchResult:
        """Finds pattern ("hex" digit pairs with ?? wildcards, "ascii" bytes or
        "utf16" text) from start; returns SearchResult(offsets, truncated, total)."""
        if mode not in _SEARCH_MODES:
            raise ValueError(f"unknown search mode: {mode!r} (use hex|ascii|utf16)")
        c_pattern = _search_pattern(pattern, mode)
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
            return SearchResult(offsets, lib.tb_search_truncated() == 1, int(lib.tb_search_total()))

    def match_context(self, index: int) -> bytes:
        """The bytes around match `index` of the last search (up to 16 either side)."""
        if isinstance(index, bool) or not isinstance(index, int):
            raise TypeError(f"index must be an int, not {type(index).__name__}")
        with _lock:
            lib = self._lib()
            count = lib.tb_search_count()
            if not 0 <= index < count:
                raise IndexError(f"match index out of range: {index} ({count} stored)")
            text = lib.tb_search_field(index, b"context_hex")
            return bytes.fromhex(text.decode("ascii"))

    # ---- comparison and entropy -----------------------------------------

    def compare(self, other: PathArg) -> List[Tuple[int, bytes, bytes]]:
        """Runs of differing bytes against the file at `other`, as tuples
        (offset, bytes of this file, bytes of the other file)."""
        c_other = _c_path(other)
        with _lock:
            lib = self._lib()
            if lib.tb_compare(c_other) != 0:
                raise _failure(os.fsdecode(other))
            runs = []
            for i in range(lib.tb_compare_count()):
                offset = int(lib.tb_compare_field(i, b"offset"), 16)
                mine = bytes.fromhex(lib.tb_compare_field(i, b"this_hex").decode("ascii"))
                theirs = bytes.fromhex(lib.tb_compare_field(i, b"other_hex").decode("ascii"))
                runs.append((offset, mine, theirs))
            return runs

    def align(self, other: Union[PathArg, "File"]) -> _align.Alignment:
        """The alignment with `other` (a path or a File): the operations that
        turn this file into it (copy, insert, delete, replace) and their totals."""
        path = other.path if isinstance(other, File) else other
        c_other = _c_path(path)
        with _lock:
            lib = self._lib()
            if lib.tb_align(c_other) != 0:
                raise _failure(os.fsdecode(path))
            return _align.read_alignment(lib)

    def entropy(self) -> Dict[str, Any]:
        """The entropy profile: entropy_avg, entropy_min, entropy_max, buckets, sampled_bytes."""
        with _lock:
            return _json(self._lib().tb_entropy_json())

    # ---- editing --------------------------------------------------------

    def _check_start(self, op: str, offset: int, at_end_ok: bool) -> None:
        """Refuses an edit that starts past the end (or at it, unless
        `at_end_ok`), as the tbhex tool does."""
        size = self.size()
        if offset > size or (offset == size and not at_end_ok):
            raise ValueError(f"{op} at {offset} (0x{offset:x}) is past the end of the file ({size} bytes)")

    def write(self, offset: int, data: Data) -> None:
        """Stages an overwrite at offset with data (bytes, or hex text). What
        runs past the end is cut there; a write that starts at or past the end
        raises ValueError."""
        self._stage("tb_write", "write", _hex_of(data), _non_negative(offset, "offset"))

    def insert(self, offset: int, data: Data) -> None:
        """Stages an insertion of data (bytes, or hex text) before offset; at
        the end it appends, past the end it raises ValueError."""
        self._stage("tb_insert", "insert", _hex_of(data), _non_negative(offset, "offset"))

    def delete(self, offset: int, length: int) -> None:
        """Stages the removal of length bytes at offset (cut at the end; 0 is
        staged and changes nothing). One that starts at or past the end raises
        ValueError."""
        offset = _non_negative(offset, "offset")
        length = _non_negative(length, "length")
        with _lock:
            lib = self._lib()
            if self.writable:  # a read-only file is refused by the engine, as such
                self._check_start("delete", offset, at_end_ok=False)
            if lib.tb_delete(offset, length) != 0:
                raise _failure()

    def _stage(self, func: str, op: str, hex_text: bytes, offset: int) -> None:
        with _lock:
            lib = self._lib()
            if self.writable:  # a read-only file is refused by the engine, as such
                self._check_start(op, offset, at_end_ok=op == "insert")
            if getattr(lib, func)(hex_text, offset) != 0:
                raise _failure()

    def undo(self) -> None:
        """Takes back the last staged edit; TbhexError("nothing to undo") when none is left."""
        with _lock:
            if self._lib().tb_undo() != 0:
                raise _failure()

    def redo(self) -> None:
        """Stages again the edit the last undo took back; TbhexError("nothing to redo") when none."""
        with _lock:
            if self._lib().tb_redo() != 0:
                raise _failure()

    def staged(self) -> List[Dict[str, Any]]:
        """The staged edits as dicts (op, offset, len and, except for deletions, bytes)."""
        with _lock:
            return _json(self._lib().tb_staged_json())

    def discard(self) -> None:
        """Drops every staged edit (and what undo could bring back)."""
        with _lock:
            if self._lib().tb_discard() != 0:
                raise _failure()

    def save(self, path: Optional[PathArg] = None) -> None:
        """Writes the edited file: over this file when path is None (which then
        shows the saved bytes), else to path (this file stays as opened)."""
        c_path = None if path is None else _c_path(path)
        if c_path == b"":
            raise ValueError("empty path: use save() to save in place")
        with _lock:
            if self._lib().tb_save(c_path) != 0:
                failure = _failure(os.fsdecode(path if path is not None else self.path))
                # A failed reopening after saving in place leaves no file open.
                if _engine().tb_file_size() < 0:
                    self._forget()
                raise failure


def open(path: PathArg, writable: bool = False) -> File:  # noqa: A001 - the module's own open
    """Same as File(path, writable)."""
    return File(path, writable)

