"""Loading of libtbhex and the ctypes prototypes of its exported functions."""

import ctypes
import ctypes.util
import os
import pathlib

_I32 = ctypes.c_int32
_I64 = ctypes.c_int64
_STR = ctypes.c_char_p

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
    "tb_search_next": (_I64, []),
    "tb_search_field": (_STR, [_I32, _STR]),
    "tb_write": (_I32, [_STR, _I64]),
    "tb_insert": (_I32, [_STR, _I64]),
    "tb_delete": (_I32, [_I64, _I64]),
    "tb_staged_json": (_STR, []),
    "tb_discard": (_I32, []),
    "tb_save": (_I32, [_STR]),
    "tb_compare": (_I32, [_STR]),
    "tb_compare_count": (_I32, []),
    "tb_compare_field": (_STR, [_I32, _STR]),
    "tb_entropy_json": (_STR, []),
}


def _candidates():
    """Where the library may be, most explicit first."""
    env = os.environ.get("TBHEX_LIB")
    if env:
        yield env
        return
    # Installed under a prefix the dynamic loader searches.
    yield "libtbhex.so.1"
    found = ctypes.util.find_library("tbhex")
    if found:
        yield found
    # Inside a source checkout: bindings/python/tbhex -> the build folders.
    parents = pathlib.Path(__file__).resolve().parents
    if len(parents) > 3:
        for build in sorted(parents[3].glob("build*/libtbhex.so")):
            yield str(build)


def load():
    errors = []
    for name in _candidates():
        try:
            lib = ctypes.CDLL(name)
        except OSError as exc:
            errors.append(str(exc))
            continue
        for func, (restype, argtypes) in _PROTOTYPES.items():
            proto = getattr(lib, func)
            proto.restype = restype
            proto.argtypes = argtypes
        return lib
    raise OSError("cannot load libtbhex (set TBHEX_LIB to its path): " + "; ".join(errors))
