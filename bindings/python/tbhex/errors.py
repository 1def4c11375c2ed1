"""The exceptions of the binding: engine failures are TbhexError or one of its
subclasses, chosen by the engine's error code (never by its text); those about
a file are also the matching OSError subclass, with errno and filename set."""

from __future__ import annotations

import enum
import errno as _errno
import os
from typing import Optional

__all__ = ["ErrorCode", "TbhexError", "TbhexOSError", "TbhexFileNotFoundError", "TbhexPermissionError",
           "TbhexIsADirectoryError", "TbhexMemoryError"]


class ErrorCode(enum.IntEnum):
    """The engine's codes (tb_last_error_code), one per kind of failure."""

    OK = 0
    NO_FILE = 1
    READ_ONLY = 2
    ARGUMENT = 3
    PATTERN = 4
    LIMIT = 5
    NOT_FOUND = 6
    PERMISSION = 7
    IS_DIRECTORY = 8
    IO = 9
    CHANGED_ON_DISK = 10
    REPLACED_ON_DISK = 11
    NO_MEMORY = 12
    CANCELLED = 13
    PATH_TOO_LONG = 14
    NOTHING_TO_UNDO = 15
    SIZE_MISMATCH = 16
    RANGE = 17


def _code_of(value: Optional[int]) -> Optional[int]:
    """An ErrorCode where the value is one this package knows, else the int a
    newer library gave (codes are only ever appended)."""
    if value is None:
        return None
    try:
        return ErrorCode(value)
    except ValueError:
        return value


class TbhexError(Exception):
    """A failed engine call; its text is the engine's message (put in Python's
    terms where it names a C function), `code` the engine's ErrorCode (None for
    a failure found by the binding itself)."""

    def __init__(self, message: str, code: Optional[int] = None) -> None:
        super().__init__(message)
        self.code = _code_of(code)


class TbhexOSError(TbhexError, OSError):
    """An engine failure of a system call about a file: errno and filename
    are set, and str() is still the engine's message."""

    def __init__(self, message: str, errno: int, filename: Optional[str], code: Optional[int] = None) -> None:
        OSError.__init__(self, errno, os.strerror(errno), filename)
        self.message = message
        self.code = _code_of(code)

    def __str__(self) -> str:
        return self.message


class TbhexFileNotFoundError(TbhexOSError, FileNotFoundError):
    """The file does not exist (ErrorCode.NOT_FOUND)."""


class TbhexPermissionError(TbhexOSError, PermissionError):
    """The file may not be opened as asked (ErrorCode.PERMISSION)."""


class TbhexIsADirectoryError(TbhexOSError, IsADirectoryError):
    """The path names a directory (ErrorCode.IS_DIRECTORY)."""


class TbhexMemoryError(TbhexError, MemoryError):
    """The engine ran out of memory (ErrorCode.NO_MEMORY)."""


_BY_CODE = {
    ErrorCode.NOT_FOUND: (TbhexFileNotFoundError, _errno.ENOENT),
    ErrorCode.PERMISSION: (TbhexPermissionError, _errno.EACCES),
    ErrorCode.IS_DIRECTORY: (TbhexIsADirectoryError, _errno.EISDIR),
}

# Engine texts that name a C function, and what a Python caller should do.
_PYTHON_TERMS = {
    ErrorCode.READ_ONLY: "file opened read-only - open the file writable: tbhex.File(path, writable=True)",
}


def from_engine(message: str, code: int, errno: int, path: Optional[str] = None) -> TbhexError:
    """The exception for a failure the engine reported as `message`, `code`
    and `errno` (all read on the thread that made the call); `path` is the file
    the call was about, as the caller gave it."""
    code = _code_of(code)
    message = _PYTHON_TERMS.get(code, message) or "the engine call failed"
    if code == ErrorCode.NO_MEMORY:
        return TbhexMemoryError(message, code)
    if code in _BY_CODE:
        cls, default_errno = _BY_CODE[code]
        return cls(message, errno or default_errno, path, code)
    if errno:
        return TbhexOSError(message, errno, path, code)
    return TbhexError(message, code)
