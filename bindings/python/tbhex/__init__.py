"""Python binding of tbhex, the engine of a hex viewer and editor.

    import tbhex
    with tbhex.File("firmware.bin") as f:
        print(f.info()["size"])
        hits = f.search("de ad ?? ef")
        print(hits.offsets, hits.truncated)

The engine holds one open file per process: opening a File closes the one
that was open before, and using that earlier File then raises TbhexError.
"""

from .file import File, SearchResult, TbhexError, open

__all__ = ["File", "SearchResult", "TbhexError", "open"]
