"""Python binding of tbhex, the engine of a hex viewer and editor.

    import tbhex
    with tbhex.File("firmware.bin") as f:
        print(len(f), f[0:16].hex())
        hits = f.search("de ad ?? ef")
        print(hits.offsets, hits.truncated, hits.total)

Each File is a handle of its own: any number may be open at once.
tbhex.__version__ is the loaded library's version.
"""

from __future__ import annotations

from typing import Any

from ._align import AlignOp, Alignment
from .errors import (ErrorCode, TbhexError, TbhexFileNotFoundError, TbhexIsADirectoryError, TbhexMemoryError,
                     TbhexOSError, TbhexPermissionError)
from .file import CompareResult, File, SearchResult, library_version, open  # noqa: F401 - open stays reachable as tbhex.open

# open is left out on purpose: "from tbhex import *" must not shadow the built-in.
__all__ = [
    "AlignOp",
    "Alignment",
    "File",
    "SearchResult",
    "CompareResult",
    "TbhexError",
    "TbhexOSError",
    "TbhexFileNotFoundError",
    "TbhexPermissionError",
    "TbhexIsADirectoryError",
    "TbhexMemoryError",
    "ErrorCode",
    "library_version",
]


def __getattr__(name: str) -> Any:
    # The library is loaded on first use, not at import.
    if name == "__version__":
        return library_version()
    raise AttributeError(f"module 'tbhex' has no attribute {name!r}")
