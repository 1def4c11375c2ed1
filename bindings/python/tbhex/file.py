"""An open file of the engine, on a handle of its own, as a Python object."""

from __future__ import annotations

import ctypes
import json
import operator
import os
import re
import threading
import weakref
from typing import Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Tuple, TypeVar, Union, overload

from . import _align, _inspect, _library
from .errors import TbhexError, from_engine

PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
Data = Union[bytes, bytearray, memoryview, str]
BytesLike = Union[bytes, bytearray, memoryview]

_INT64_MAX = 2**63 - 1
_INT32_MAX = 2**31 - 1
_SEARCH_MODES = ("hex", "ascii", "utf16")
# f[i] keeps the aligned block around the last byte it read.
_PAGE = 1 << 16

T = TypeVar("T")

_lib: Optional[ctypes.CDLL] = None
_load_lock = threading.Lock()


# Flags of tbf_search_ex.
_LOGICAL, _OVERLAP, _BACKWARD = 1, 2, 4


class CompareResult(NamedTuple):
    """A comparison within the common length of the two files: the runs of
    differing bytes the engine stores (at most 10000, as tuples (offset, bytes
    of this file, bytes of the other), at most 64 bytes each), the sizes of
    both files, and the differing bytes and runs counted over the whole common
    length, past the stored runs too."""

    runs: List[Tuple[int, bytes, bytes]]
    size: int
    other_size: int
    differing_bytes: int
    differing_runs: int


class SearchResult(NamedTuple):
    """Stored match offsets (at most 10000, ascending), whether more were
    found than stored, and how many were found in all."""

    offsets: List[int]
    truncated: bool
    total: int


# A bytes object is made at its full size and filled in place by tbf_read, as
# a C extension would do it: one copy, from the file into the result.
_new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
_new_bytes.restype = ctypes.py_object
_new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
_bytes_address = ctypes.pythonapi.PyBytes_AsString
_bytes_address.restype = ctypes.c_void_p
_bytes_address.argtypes = [ctypes.py_object]


def _engine() -> ctypes.CDLL:
    global _lib
    if _lib is None:
        with _load_lock:
            if _lib is None:
                _lib = _library.load()
    return _lib


def library_version() -> str:
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _engine().tb_version().decode("ascii")


def _failure(path: Optional[PathArg] = None) -> TbhexError:
    """The exception for the engine call that just failed on this thread."""
    lib = _engine()
    message = lib.tb_last_error().decode("utf-8", "replace")
    return from_engine(message, lib.tb_last_error_code(), lib.tb_last_errno(),
                       None if path is None else os.fsdecode(path))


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


def _bytes_of(data: Any) -> bytes:
    """Bytes to stage, given as bytes-like data or as hex text ("de ad be ef")."""
    if isinstance(data, str):
        if not _HEX_TEXT.fullmatch(data):
            raise ValueError(f"invalid hex bytes: {data}")
        if "??" in data:
            raise ValueError("wildcards not allowed in patch bytes")
        return bytes.fromhex(data.translate({ord(c): None for c in _SEPARATORS}))
    if isinstance(data, (bytes, bytearray, memoryview)):
        raw = bytes(data)
        if not raw:
            raise ValueError("no bytes given")
        return raw
    raise TypeError(f"data must be bytes or hex text, not {type(data).__name__}")


# The engine's longest pattern, in bytes searched for.
_MAX_PATTERN = 4096


class _Pattern(NamedTuple):
    mode: bytes    # the engine's mode
    text: bytes    # the engine's pattern
    length: int    # bytes one match covers


def _hex_pattern(text: str) -> _Pattern:
    if not _HEX_TEXT.fullmatch(text):
        raise ValueError(f"invalid hex pattern: {text}")
    digits = text.translate({ord(c): None for c in _SEPARATORS})
    if len(digits) // 2 > _MAX_PATTERN:
        raise ValueError("hex pattern too long")
    return _Pattern(b"hex", digits.encode("ascii"), len(digits) // 2)


def _bytes_pattern(raw: bytes) -> _Pattern:
    if not 0 < len(raw) <= _MAX_PATTERN:
        raise ValueError(f"empty or too-long pattern: {len(raw)} bytes (1 to {_MAX_PATTERN})")
    return _Pattern(b"hex", raw.hex().encode("ascii"), len(raw))


def _search_pattern(pattern: Any, mode: Optional[str], hex: Optional[str]) -> _Pattern:
    """The pattern for tbf_search, refused here (ValueError, with the engine's
    texts) where the engine would refuse it, so that a bad pattern leaves the
    last search's matches in place.

    Bytes are the bytes to find; a str is hex text ("de ad ?? ef"), or the
    text to find with mode "ascii" or "utf16"; hex= is hex text. An explicit
    mode="hex" takes bytes as hex text too."""
    if mode is not None and mode not in _SEARCH_MODES:
        raise ValueError(f"unknown search mode: {mode!r} (use hex|ascii|utf16)")
    if hex is not None:
        if pattern is not None:
            raise TypeError("give the pattern or hex=, not both")
        if mode not in (None, "hex"):
            raise ValueError(f"hex= is a hex pattern; mode {mode!r} does not apply")
        if not isinstance(hex, str):
            raise TypeError(f"hex= must be str, not {type(hex).__name__}")
        return _hex_pattern(hex)
    if pattern is None:
        raise TypeError("no pattern given")
    if isinstance(pattern, (bytes, bytearray, memoryview)) and mode is None:
        return _bytes_pattern(bytes(pattern))
    data = _c_text(pattern, "pattern")
    if mode in (None, "hex"):
        return _hex_pattern(data.decode("ascii", "replace"))
    if mode == "ascii":
        if not 0 < len(data) <= _MAX_PATTERN:
            raise ValueError("empty or too-long ascii pattern")
        return _Pattern(b"ascii", data, len(data))
    if not 0 < 2 * len(data) <= _MAX_PATTERN:  # utf16: at most two bytes per text byte
        raise ValueError("empty or too-long utf16 pattern")
    length = len(data.decode("utf-8", "replace").encode("utf-16-le"))
    return _Pattern(b"utf16", data, length)


def _needle(sub: Any) -> bytes:
    """What find, rfind and `in` look for, as for bytes: bytes-like or a byte value."""
    if isinstance(sub, (bytes, bytearray, memoryview)):
        return bytes(sub)
    if isinstance(sub, int) and not isinstance(sub, bool):
        if not 0 <= sub <= 255:
            raise ValueError("byte must be in range(0, 256)")
        return bytes([sub])
    raise TypeError(f"argument should be integer or bytes-like object, not '{type(sub).__name__}'")


def _json(text: Optional[bytes]) -> Any:
    if not text:
        raise _failure()
    return json.loads(text.decode("utf-8", "surrogateescape"))


def _with_int_offsets(rows: List[Dict[str, Any]], key: str) -> List[Dict[str, Any]]:
    for row in rows:
        row[key] = int(row[key], 16)
    return rows


class File:
    """A file open in the engine on a handle of its own, read-only or
    (writable=True) accepting staged edits, as many at once as memory allows.

    A File closes its handle when it is closed, when its with block ends, and
    when it is garbage-collected. Calls on one File are serialized by a lock
    of its own, so a File may be shared between threads, and different Files
    work in parallel.

    len(f), f[i], f[a:b], read(), readinto(), the views and size() see the
    file with the staged edits applied; search, find, rfind, `in`, compare and
    entropy read the bytes as they were when the file was opened.
    """

    __slots__ = ("path", "writable", "_handle", "_lock", "_finalizer", "_cached", "__weakref__")

    def __init__(self, path: PathArg, writable: bool = False) -> None:
        # (first offset, bytes) of the block f[i] read last.
        self._cached: Tuple[int, bytes] = (0, b"")
        self._handle: Optional[int] = None
        self.path: Union[str, bytes] = os.fspath(path)
        self.writable = bool(writable)
        c_path = _c_path(path)
        self._lock = threading.RLock()
        lib = _engine()
        with self._lock:
            handle = lib.tbf_open(c_path, 1 if self.writable else 0)
            if not handle:
                raise _failure(self.path)
        self._handle = handle
        self._finalizer = weakref.finalize(self, lib.tbf_close, handle)

    def __enter__(self) -> "File":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else ("writable" if self.writable else "read-only")
        return f"<tbhex.File {self.path!r} {state}>"

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Closes the file, dropping staged edits. Closing twice is allowed."""
        with self._lock:
            if self._handle is not None:
                self._handle = None
                self._cached = (0, b"")
                self._finalizer()

    def _h(self) -> int:
        """The handle (the caller holds the lock)."""
        if self._handle is None:
            raise TbhexError("file is closed")
        return self._handle

    def _pass(self, work: Callable[[ctypes.CDLL, int], T]) -> T:
        """Runs `work(lib, handle)`, one whole-file pass of the engine and the
        reading of its results, so that Ctrl-C stops it: Python runs its
        signal handler only between calls, so on the main thread the pass runs
        on a worker while this thread waits, and an interrupt cancels the
        handle's pass (tbf_cancel) and raises KeyboardInterrupt once the worker
        has returned. The engine's error text and code are per thread: `work`
        reads them (through _failure) on the thread that made the call. The
        caller holds the lock; `work` must not take it."""
        lib = _engine()
        h = self._h()
        if threading.current_thread() is not threading.main_thread():
            return work(lib, h)
        outcome: Dict[str, Any] = {}
        # The wait is on an Event, not Thread.join: a join that Ctrl-C
        # interrupts marks the thread stopped while it still runs (3.11).
        done = threading.Event()

        def run() -> None:
            try:
                outcome["result"] = work(lib, h)
            except BaseException as exc:  # handed to the waiting thread
                outcome["error"] = exc
            finally:
                done.set()

        worker = threading.Thread(target=run, name="tbhex pass", daemon=True)
        try:
            worker.start()
            done.wait()
        except KeyboardInterrupt:
            lib.tbf_cancel(h)
            while worker.ident is not None and not done.is_set():
                try:
                    done.wait()
                except KeyboardInterrupt:
                    pass
            if "result" in outcome or worker.ident is None:
                # The pass ended before the cancel reached it, which then
                # waits for the next pass: a short one takes it now.
                lib.tbf_entropy_json(h)
            raise
        if "error" in outcome:
            raise outcome["error"]
        return outcome["result"]

    def _changed(self) -> None:
        """The logical file may differ now: the cached block is dropped."""
        self._cached = (0, b"")

    # ---- bytes ------------------------------------------------------------

    def size(self) -> int:
        """Exact size in bytes of the file with the staged edits applied."""
        with self._lock:
            size = _engine().tbf_file_size(self._h())
            if size < 0:
                raise _failure()
            return int(size)

    def __len__(self) -> int:
        return self.size()

    def read(self, offset: int = 0, length: Optional[int] = None) -> bytes:
        """Bytes of the edited file from offset, up to length bytes or its end
        (b"" at or past the end)."""
        offset = _non_negative(offset, "offset")
        if length is not None:
            length = _non_negative(length, "length")
        with self._lock:
            lib = _engine()
            size = self.size()
            n = max(0, size - offset)
            if length is not None:
                n = min(n, length)
            if n == 0:
                return b""
            data = _new_bytes(None, n)
            got = lib.tbf_read(self._h(), offset, _bytes_address(data), n)
            if got < 0:
                raise _failure()
            return data if got == n else data[:got]

    def readinto(self, buffer: Any, offset: int = 0) -> int:
        """Fills `buffer` (any writable contiguous buffer: bytearray, memoryview,
        array, mmap, ...) with the bytes of the edited file from offset, read
        straight into it; returns how many were read (0 at or past the end)."""
        offset = _non_negative(offset, "offset")
        view = memoryview(buffer)
        try:
            if view.readonly:
                raise TypeError("readinto() needs a writable buffer, not a read-only one")
            if not view.c_contiguous:
                raise ValueError("readinto() needs a contiguous buffer")
            if view.format != "B" or view.ndim != 1:
                view = view.cast("B")
            n = view.nbytes
            if n == 0:
                return 0
            target = (ctypes.c_char * n).from_buffer(view)
            try:
                with self._lock:
                    got = _engine().tbf_read(self._h(), offset, ctypes.addressof(target), n)
                    if got < 0:
                        raise _failure()
                    return int(got)
            finally:
                del target
        finally:
            view.release()

    @overload
    def __getitem__(self, key: int) -> int: ...

    @overload
    def __getitem__(self, key: slice) -> bytes: ...

    def __getitem__(self, key: Union[int, slice]) -> Union[int, bytes]:
        """f[i] is the byte at i (negative from the end); f[a:b] the bytes
        from a to b, as for bytes, with a step of 1 only. f[i] reads the
        64 KiB block around i once and answers from it until the next edit."""
        # One attribute, so that a thread never pairs one block with another's
        # offset; a slice or a miss fails one of the steps and takes the long way.
        first, block = self._cached
        try:
            at = key - first
            if at >= 0:
                return block[at]
        except (TypeError, IndexError):
            pass
        return self._item(key)

    def _item(self, key: Union[int, slice]) -> Union[int, bytes]:
        with self._lock:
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
            first = index - index % _PAGE
            block = self.read(first, _PAGE)
            self._cached = (first, block)
            return block[index - first]

    def __iter__(self) -> Iterator[int]:
        """The bytes of the edited file as ints, read a block at a time."""
        offset = 0
        while True:
            block = self.read(offset, _PAGE)
            if not block:
                return
            yield from block
            offset += len(block)

    def inspect(self, offset: int) -> Dict[str, Any]:
        """What the bytes at offset mean: integers (int), floats (float),
        "binary", "utf8", "utf16le" (str), "unix32_le", "unix64_le"
        (datetime in UTC), "guid" (uuid.UUID); None where too few bytes remain.
        "offset" and "available" (bytes from there, at most 16) are ints.
        An offset at or past the end raises IndexError."""
        offset = _non_negative(offset, "offset")
        with self._lock:
            size = self.size()
            if offset >= size:
                raise IndexError(f"tbhex.File inspect offset out of range: {offset} (size {size})")
            text = _engine().tbf_inspect_json(self._h(), offset)
            if not text:
                raise _failure()
            return _inspect.values(text.decode("utf-8"))

    # ---- views ----------------------------------------------------------

    def info(self) -> Dict[str, Any]:
        """The summary: name, size, is_rw, entropy_avg, modified, staged_bytes."""
        with self._lock:
            return self._pass(lambda lib, h: _json(lib.tbf_info_json(h)))

    def page(self, offset: int = 0, rows: int = 64, raw: bool = False) -> List[Dict[str, Any]]:
        """Rows of 16 bytes from offset as dicts: "off" (int), "hex", "ascii";
        raw: "off" (int) and "bytes_hex"."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with self._lock:
            return _with_int_offsets(_json(_engine().tbf_page(self._h(), offset, rows, b"raw" if raw else None)),
                                     "off")

    def text(self, offset: int = 0, rows: int = 64) -> List[Dict[str, Any]]:
        """The printable characters of each row as dicts: "off" (int), "text"."""
        offset = _c_offset(offset)
        rows = _c_int(rows, "rows", -_INT32_MAX - 1, _INT32_MAX)
        with self._lock:
            return _with_int_offsets(_json(_engine().tbf_ascii_only(self._h(), offset, rows)), "off")

    # ---- search ---------------------------------------------------------

    def _search(self, pattern: _Pattern, start: int, flags: int = 0) -> SearchResult:
        def work(lib: ctypes.CDLL, h: int) -> SearchResult:
            if lib.tbf_search_ex(h, pattern.mode, pattern.text, start, flags) != 0:
                raise _failure()
            offsets = []
            while True:
                off = lib.tbf_search_next(h)
                if off < 0:
                    break
                offsets.append(off)
            return SearchResult(offsets, lib.tbf_search_truncated(h) == 1, int(lib.tbf_search_total(h)))

        with self._lock:
            return self._pass(work)

    def search(self, pattern: Union[str, BytesLike, None] = None, mode: Optional[str] = None, start: int = 0,
               *, hex: Optional[str] = None, logical: bool = False, overlap: bool = False) -> SearchResult:
        """Finds pattern from start: bytes are the bytes to find, a str is hex
        text with ?? wildcards ("de ad ?? ef"), or the text to find with mode
        "ascii" or "utf16" (UTF-16LE); hex= gives hex text by name. The file
        as opened is searched, or with logical=True the file with the staged
        edits applied; overlap=True counts overlapping matches too. Returns
        SearchResult(offsets, truncated, total): the first 10000 offsets."""
        compiled = _search_pattern(pattern, mode, hex)
        flags = (_LOGICAL if logical else 0) | (_OVERLAP if overlap else 0)
        return self._search(compiled, _c_offset(start, "start"), flags)

    def finditer(self, pattern: Union[str, BytesLike, None] = None, mode: Optional[str] = None, start: int = 0,
                 *, hex: Optional[str] = None, overlap: bool = False) -> Iterator[int]:
        """Every match offset of pattern (as search takes it) in the file with
        its staged edits, from start, in order, past the 10000 that one search
        stores; overlapping matches too with overlap=True."""
        compiled = _search_pattern(pattern, mode, hex)
        return self._matches(compiled, _non_negative(start, "start"), overlap)

    def _matches(self, pattern: _Pattern, start: int, overlap: bool) -> Iterator[int]:
        # Each search stores the first 10000 matches from where it starts; the
        # next one starts after the last of them.
        flags = _LOGICAL | (_OVERLAP if overlap else 0)
        at = start
        while True:
            offsets, truncated, _ = self._search(pattern, at, flags)
            yield from offsets
            if not truncated or not offsets:
                return
            at = offsets[-1] + (1 if overlap else pattern.length)

    def _bounds(self, start: Optional[int], end: Optional[int]) -> Tuple[int, int, int]:
        """(size, first, end) of a find over [start:end], as slices read them."""
        for name, value in (("start", start), ("end", end)):
            if value is not None:
                _c_offset(value, name)
        size = self.size()
        first, stop, _ = slice(start, end).indices(size)
        return size, first, stop

    def find(self, sub: Union[BytesLike, int], start: Optional[int] = None, end: Optional[int] = None) -> int:
        """The lowest offset where sub (bytes, or a byte value) is found
        within [start:end], as bytes.find; -1 when it is not."""
        needle = _needle(sub)
        with self._lock:
            size, first, stop = self._bounds(start, end)
            if not needle:
                return -1 if (start is not None and (start if start >= 0 else start + size) > size) or \
                    first > stop else first
            if stop - first < len(needle):
                return -1
            offsets = self._search(_bytes_pattern(needle), first, _LOGICAL).offsets
            if offsets and offsets[0] + len(needle) <= stop:
                return offsets[0]
            return -1

    def rfind(self, sub: Union[BytesLike, int], start: Optional[int] = None, end: Optional[int] = None) -> int:
        """The highest offset where sub (bytes, or a byte value) is found
        within [start:end], as bytes.rfind; -1 when it is not."""
        needle = _needle(sub)
        with self._lock:
            size, first, stop = self._bounds(start, end)
            if not needle:
                return -1 if (start is not None and (start if start >= 0 else start + size) > size) or \
                    first > stop else stop
            last = stop - len(needle)  # the highest offset a match may start at
            if last < first:
                return -1
            # The nearest match that begins before last + 1, searching back.
            offsets = self._search(_bytes_pattern(needle), last + 1, _LOGICAL | _BACKWARD).offsets
            return offsets[0] if offsets and offsets[0] >= first else -1

    def __contains__(self, sub: Union[BytesLike, int]) -> bool:
        """`b"ELF" in f`: whether the bytes (or the byte value) occur in the file."""
        return self.find(sub) >= 0

    def match_context(self, index: int) -> bytes:
        """The bytes around match `index` of the last search (up to 16 either side)."""
        if isinstance(index, bool) or not isinstance(index, int):
            raise TypeError(f"index must be an int, not {type(index).__name__}")
        with self._lock:
            lib = _engine()
            h = self._h()
            count = lib.tbf_search_count(h)
            if not 0 <= index < count:
                raise IndexError(f"match index out of range: {index} ({count} stored)")
            text = lib.tbf_search_field(h, index, b"context_hex")
            return bytes.fromhex(text.decode("ascii"))

    # ---- comparison and entropy -----------------------------------------

    def compare(self, other: PathArg) -> CompareResult:
        """The file as opened against the file at `other`, as cmp compares
        them: up to the shorter file's end (see CompareResult)."""
        c_other = _c_path(other)

        def work(lib: ctypes.CDLL, h: int) -> CompareResult:
            if lib.tbf_compare(h, c_other) != 0:
                raise _failure(other)
            size, other_size = ctypes.c_int64(), ctypes.c_int64()
            differing, runs_total = ctypes.c_int64(), ctypes.c_int64()
            if lib.tbf_compare_sizes(h, ctypes.byref(size), ctypes.byref(other_size)) != 0 or \
                    lib.tbf_compare_total(h, ctypes.byref(differing), ctypes.byref(runs_total)) != 0:
                raise _failure()
            common = min(size.value, other_size.value)
            runs = []
            for i in range(lib.tbf_compare_count(h)):
                offset = int(lib.tbf_compare_field(h, i, b"offset"), 16)
                if offset >= common:
                    break
                mine = bytes.fromhex(lib.tbf_compare_field(h, i, b"this_hex").decode("ascii"))
                theirs = bytes.fromhex(lib.tbf_compare_field(h, i, b"other_hex").decode("ascii"))
                keep = common - offset  # a run that crosses the shorter end stops there
                runs.append((offset, mine[:keep], theirs[:keep]))
            return CompareResult(runs, size.value, other_size.value, differing.value, runs_total.value)

        with self._lock:
            return self._pass(work)

    def align(self, other: Union[PathArg, "File"]) -> _align.Alignment:
        """The alignment with `other` (a path or a File): the operations that
        turn this file into it (copy, insert, delete, replace) and their totals."""
        path = other.path if isinstance(other, File) else other
        c_other = _c_path(path)
        def work(lib: ctypes.CDLL, h: int) -> _align.Alignment:
            if lib.tbf_align(h, c_other) != 0:
                raise _failure(path)
            return _align.read_alignment(lib, h)

        with self._lock:
            return self._pass(work)

    def entropy(self) -> Dict[str, Any]:
        """The entropy profile: entropy_avg, entropy_min, entropy_max, buckets, sampled_bytes."""
        with self._lock:
            return self._pass(lambda lib, h: _json(lib.tbf_entropy_json(h)))

    # ---- editing --------------------------------------------------------

    def _check_range(self, op: str, offset: int, length: Optional[int], at_end_ok: bool) -> None:
        """Refuses an edit that starts past the end (or at it, unless
        `at_end_ok`), or whose `length` bytes run past it, as the tool does."""
        size = self.size()
        if offset > size or (offset == size and not at_end_ok):
            raise ValueError(f"{op} at {offset} (0x{offset:x}) is past the end of the file ({size} bytes)")
        if length is not None and length > size - offset:
            raise ValueError(f"{op} of {length} bytes at {offset} (0x{offset:x}) runs past the end of the file "
                             f"({size} bytes)")

    def write(self, offset: int, data: Data) -> None:
        """Stages an overwrite at offset with data (bytes, or hex text). An
        overwrite never lengthens the file: one that starts at or past the end,
        or runs past it, raises ValueError."""
        self._stage("write", offset, data)

    def insert(self, offset: int, data: Data) -> None:
        """Stages an insertion of data (bytes, or hex text) before offset; at
        the end it appends, past the end it raises ValueError."""
        self._stage("insert", offset, data)

    def _stage(self, op: str, offset: int, data: Data) -> None:
        raw = _bytes_of(data)
        offset = _non_negative(offset, "offset")
        with self._lock:
            lib = _engine()
            h = self._h()
            if self.writable:  # a read-only file is refused by the engine, as such
                if op == "write":
                    self._check_range(op, offset, len(raw), at_end_ok=False)
                else:
                    self._check_range(op, offset, None, at_end_ok=True)
            stage = lib.tbf_write_bytes if op == "write" else lib.tbf_insert_bytes
            if stage(h, offset, raw, len(raw)) != 0:
                raise _failure()
            self._changed()

    def delete(self, offset: int, length: int) -> None:
        """Stages the removal of length bytes at offset (cut at the end; 0 is
        staged and changes nothing). One that starts at or past the end raises
        ValueError."""
        offset = _non_negative(offset, "offset")
        length = _non_negative(length, "length")
        with self._lock:
            lib = _engine()
            h = self._h()
            if self.writable:
                self._check_range("delete", offset, None, at_end_ok=False)
            if lib.tbf_delete(h, offset, length) != 0:
                raise _failure()
            self._changed()

    def _step(self, func: str) -> None:
        with self._lock:
            if getattr(_engine(), func)(self._h()) != 0:
                raise _failure()
            self._changed()

    def undo(self) -> None:
        """Takes back the last staged edit; TbhexError("nothing to undo") when none is left."""
        self._step("tbf_undo")

    def redo(self) -> None:
        """Stages again the edit the last undo took back; TbhexError("nothing to redo") when none."""
        self._step("tbf_redo")

    def staged(self) -> List[Dict[str, Any]]:
        """The staged edits as dicts: "op", "offset" (int), "len" and, except
        for deletions, "bytes" (bytes, at most the first 64)."""
        with self._lock:
            lib = _engine()
            h = self._h()
            count = lib.tbf_staged_count(h)
            if count < 0:
                raise _failure()
            edits: List[Dict[str, Any]] = []
            # In pages: a long journal does not fit one listing.
            for first in range(0, count, 1000):
                edits += _with_int_offsets(_json(lib.tbf_staged_json_range(h, first, 1000)), "offset")
        for edit in edits:
            if "bytes" in edit:
                edit["bytes"] = bytes.fromhex(edit["bytes"])
        return edits

    def discard(self) -> None:
        """Drops every staged edit (and what undo could bring back)."""
        self._step("tbf_discard")

    def save(self, path: Optional[PathArg] = None) -> None:
        """Writes the edited file: over this file when path is None (which then
        shows the saved bytes), else to path (this file stays as opened)."""
        c_path = None if path is None else _c_path(path)
        if c_path == b"":
            raise ValueError("empty path: use save() to save in place")
        def work(lib: ctypes.CDLL, h: int) -> None:
            if lib.tbf_save(h, c_path) != 0:
                raise _failure(path if path is not None else self.path)

        with self._lock:
            try:
                self._pass(work)
            finally:
                self._changed()


def open(path: PathArg, writable: bool = False) -> File:  # noqa: A001 - the module's own open
    """Same as File(path, writable)."""
    return File(path, writable)
