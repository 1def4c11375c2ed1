"""Loading of libtbhex and the ctypes prototypes of its exported functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import pathlib
from typing import Iterator

_I32 = ctypes.c_int32
_I64 = ctypes.c_int64
_STR = ctypes.c_char_p
_PTR = ctypes.c_void_p

# name: (result type, argument types)
_PROTOTYPES = {
    "tb_open": (_I32, [_STR]),
    "tb_open_rw": (_I32, [_STR]),
    "tb_close": (None, []),
    "tb_last_error": (_STR, []),
    "tb_file_size": (_I64, []),
    "tb_page": (_STR, [_I64, _I32, _STR]),
    "tb_ascii_only": (_STR, [_I64, _I32]),
    "tb_info_json": (_STR, []),
    "tb_search": (_I32, [_STR, _STR, _I64]),
    "tb_search_count": (_I32, []),
    "tb_search_truncated": (_I32, []),
    "tb_search_total": (_I64, []),
    "tb_search_next": (_I64, []),
    "tb_search_last": (_I64, []),
    "tb_search_field": (_STR, [_I32, _STR]),
    "tb_write": (_I32, [_STR, _I64]),
    "tb_insert": (_I32, [_STR, _I64]),
    "tb_delete": (_I32, [_I64, _I64]),
    "tb_staged_json": (_STR, []),
    "tb_discard": (_I32, []),
    "tb_undo": (_I32, []),
    "tb_redo": (_I32, []),
    "tb_save": (_I32, [_STR]),
    "tb_read": (_I64, [_I64, _PTR, _I64]),
    "tb_inspect_json": (_STR, [_I64]),
    "tb_compare": (_I32, [_STR]),
    "tb_compare_count": (_I32, []),
    "tb_compare_field": (_STR, [_I32, _STR]),
    "tb_entropy_json": (_STR, []),
    "tb_version": (_STR, []),
    "tq_now_millis": (_I64, []),
    "tb_last_error_code": (_I32, []),
    "tb_last_errno": (_I32, []),
    # Handles: a tb_file pointer first, then the twin's arguments.
    "tbf_open": (_PTR, [_STR, _I32]),
    "tbf_close": (None, [_PTR]),
    "tbf_file_size": (_I64, [_PTR]),
    "tbf_page": (_STR, [_PTR, _I64, _I32, _STR]),
    "tbf_ascii_only": (_STR, [_PTR, _I64, _I32]),
    "tbf_info_json": (_STR, [_PTR]),
    "tbf_read": (_I64, [_PTR, _I64, _PTR, _I64]),
    "tbf_inspect_json": (_STR, [_PTR, _I64]),
    "tbf_search": (_I32, [_PTR, _STR, _STR, _I64]),
    "tbf_search_count": (_I32, [_PTR]),
    "tbf_search_total": (_I64, [_PTR]),
    "tbf_search_truncated": (_I32, [_PTR]),
    "tbf_search_next": (_I64, [_PTR]),
    "tbf_search_last": (_I64, [_PTR]),
    "tbf_search_field": (_STR, [_PTR, _I32, _STR]),
    "tbf_write": (_I32, [_PTR, _STR, _I64]),
    "tbf_insert": (_I32, [_PTR, _STR, _I64]),
    "tbf_delete": (_I32, [_PTR, _I64, _I64]),
    "tbf_undo": (_I32, [_PTR]),
    "tbf_redo": (_I32, [_PTR]),
    "tbf_staged_json": (_STR, [_PTR]),
    "tbf_discard": (_I32, [_PTR]),
    "tbf_save": (_I32, [_PTR, _STR]),
    "tbf_compare": (_I32, [_PTR, _STR]),
    "tbf_compare_count": (_I32, [_PTR]),
    "tbf_compare_field": (_STR, [_PTR, _I32, _STR]),
    "tbf_entropy_json": (_STR, [_PTR]),
    "tbf_write_bytes": (_I32, [_PTR, _I64, _PTR, ctypes.c_size_t]),
    "tbf_insert_bytes": (_I32, [_PTR, _I64, _PTR, ctypes.c_size_t]),
    "tb_write_bytes": (_I32, [_I64, _PTR, ctypes.c_size_t]),
    "tb_insert_bytes": (_I32, [_I64, _PTR, ctypes.c_size_t]),
    "tbf_staged_count": (_I64, [_PTR]),
    "tbf_staged_json_range": (_STR, [_PTR, _I64, _I32]),
    "tbf_cancel": (None, [_PTR]),
    "tb_cancel": (None, []),
    "tbf_progress": (_I64, [_PTR, _PTR]),
    "tb_progress": (_I64, [_PTR]),
    "tbf_search_ex": (_I32, [_PTR, _STR, _STR, _I64, _I32]),
    "tb_search_ex": (_I32, [_STR, _STR, _I64, _I32]),
    "tbf_compare_total": (_I32, [_PTR, _PTR, _PTR]),
    "tb_compare_total": (_I32, [_PTR, _PTR]),
    "tbf_compare_sizes": (_I32, [_PTR, _PTR, _PTR]),
    "tb_compare_sizes": (_I32, [_PTR, _PTR]),
    "tbf_histogram_json": (_STR, [_PTR]),
    "tb_histogram_json": (_STR, []),
    # Aligned comparison.
    "tb_align": (_I32, [_STR]),
    "tb_align_count": (_I64, []),
    "tb_align_field": (_STR, [_I64, _STR]),
    "tb_align_json": (_STR, [_I64, _I32]),
    "tb_align_totals_json": (_STR, []),
    "tbf_align": (_I32, [_PTR, _STR]),
    "tbf_align_count": (_I64, [_PTR]),
    "tbf_align_field": (_STR, [_PTR, _I64, _STR]),
    "tbf_align_json": (_STR, [_PTR, _I64, _I32]),
    "tbf_align_totals_json": (_STR, [_PTR]),
}

SONAME = "libtbhex.so.1"


def _candidates(tried: list[str]) -> Iterator[str]:
    """Where the library may be, most explicit first; `tried` collects what
    was looked for without a file to load."""
    env = os.environ.get("TBHEX_LIB")
    if env:
        # Named explicitly: nothing else is tried.
        yield env
        return
    # A wheel built by pip carries the library inside the package (unless it
    # was built to use the system's).
    bundled = pathlib.Path(__file__).resolve().with_name(SONAME)
    if bundled.exists():
        yield str(bundled)
    # tbhex/_library.py sits in LIBDIR/pythonX.Y/site-packages when cmake
    # --install put it there, or in bindings/python of a source checkout: in
    # both cases the folder three levels up holds the library or build*/.
    parents = pathlib.Path(__file__).resolve().parents
    root = parents[3] if len(parents) > 3 else None
    if root is not None and (root / SONAME).exists():
        yield str(root / SONAME)
    # Installed under a prefix that the dynamic loader searches.
    yield SONAME
    found = ctypes.util.find_library("tbhex")
    if found and found != SONAME:
        yield found
    if root is None:
        return
    builds = sorted(root.glob("build*/libtbhex.so"))
    if not builds:
        tried.append(f"{root}/build*/libtbhex.so: no such file")
    for build in builds:
        yield str(build)


def load() -> ctypes.CDLL:
    """The library with its prototypes set; OSError naming every path tried."""
    errors: list[str] = []
    for name in _candidates(errors):
        try:
            lib = ctypes.CDLL(name)
        except OSError as exc:
            errors.append(str(exc))
            continue
        try:
            for func, (restype, argtypes) in _PROTOTYPES.items():
                proto = getattr(lib, func)
                proto.restype = restype
                proto.argtypes = argtypes
        except AttributeError as exc:  # a library older than this package
            errors.append(f"{name}: {exc}")
            continue
        return lib
    raise OSError("cannot load libtbhex (set TBHEX_LIB to its path); tried: " + "; ".join(errors))
