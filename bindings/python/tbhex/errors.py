"""The exceptions of the binding: engine failures are TbhexError or one of its
subclasses; those about a file are also the matching OSError subclass, with
errno and filename set."""

from __future__ import annotations

import errno
import os
import re
from typing import Optional

__all__ = ["TbhexError", "TbhexOSError", "TbhexFileNotFoundError", "TbhexPermissionError",
           "TbhexIsADirectoryError"]


class TbhexError(Exception):
    """A failed engine call; its text is the engine's message, with the C
    function names it may mention put in Python's terms."""


class TbhexOSError(TbhexError, OSError):
    """An engine failure about a file: errno and filename are set, and str()
    is still the engine's message."""

    def __init__(self, message: str, code: int, filename: Optional[str]) -> None:
        OSError.__init__(self, code, os.strerror(code), filename)
        self.message = message

    def __str__(self) -> str:
        return self.message


class TbhexFileNotFoundError(TbhexOSError, FileNotFoundError):
    """The file does not exist (ENOENT)."""


class TbhexPermissionError(TbhexOSError, PermissionError):
    """The file may not be opened as asked (EACCES, EPERM)."""


class TbhexIsADirectoryError(TbhexOSError, IsADirectoryError):
    """The path names a directory (EISDIR)."""


_BY_ERRNO = {
    errno.ENOENT: TbhexFileNotFoundError,
    errno.EACCES: TbhexPermissionError,
    errno.EPERM: TbhexPermissionError,
    errno.EISDIR: TbhexIsADirectoryError,
}

# Engine texts that name a C function, and what a Python caller should do.
_PYTHON_TERMS = {
    "file opened read-only - use tb_open_rw":
        "file opened read-only - open the file writable: tbhex.File(path, writable=True)",
}

# "cannot open file: PATH (REASON)", "mmap failed: PATH (REASON)", ...
_ABOUT_A_FILE = re.compile(r"^(?:cannot open file|cannot open compare file|cannot open other file|cannot open for write|"
                           r"mmap failed|"
                           r"fstat failed): (?P<path>.*?)(?: \((?P<reason>[^()]*)\))?$", re.S)


def _errno_of(reason: Optional[str]) -> Optional[int]:
    if not reason:
        return None
    for code in sorted(errno.errorcode):
        if os.strerror(code) == reason:
            return code
    return None


def from_engine(message: str, path: Optional[str] = None) -> TbhexError:
    """The exception for the engine's `message`; `path` is the file the call
    was about (the Python value, which the message repeats as bytes)."""
    message = _PYTHON_TERMS.get(message, message or "the engine call failed")
    about = _ABOUT_A_FILE.match(message)
    if about is None:
        return TbhexError(message)
    code = _errno_of(about.group("reason"))
    filename = path if path is not None else about.group("path")
    # A directory opens but cannot be mapped ("No such device").
    if code not in _BY_ERRNO and os.path.isdir(filename):
        code = errno.EISDIR
    if code is None:
        return TbhexError(message)
    return _BY_ERRNO.get(code, TbhexOSError)(message, code, filename)
