"""The engine's own answers about a file, from a separate interpreter that
loads the library (in a sanitizer build with the runtimes preloaded)."""

import json
import os
import subprocess
import sys

_CALLS = r"""
import ctypes, json, sys
lib = ctypes.CDLL(sys.argv[1])
lib.tb_inspect_json.restype = ctypes.c_char_p
lib.tb_inspect_json.argtypes = [ctypes.c_int64]
lib.tb_read.restype = ctypes.c_int64
lib.tb_read.argtypes = [ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64]
lib.tb_file_size.restype = ctypes.c_int64
assert lib.tb_open(sys.argv[2].encode()) == 0
out = {"size": lib.tb_file_size(), "at": {}}
for off in map(int, sys.argv[3:]):
    buf = ctypes.create_string_buffer(16)
    n = lib.tb_read(off, buf, 16)
    out["at"][str(off)] = {"bytes": buf.raw[:n].hex(),
                           "inspect": json.loads(lib.tb_inspect_json(off).decode())}
print(json.dumps(out))
"""


def answers(path, *offsets):
    env = dict(os.environ)
    if os.environ.get("TBHEX_PRELOAD"):
        env.update(LD_PRELOAD=os.environ["TBHEX_PRELOAD"], ASAN_OPTIONS="detect_leaks=0")
    out = subprocess.run([sys.executable, "-c", _CALLS, os.environ["TBHEX_LIB"], path,
                          *map(str, offsets)], capture_output=True, env=env, check=True,
                         timeout=60).stdout
    data = json.loads(out)
    data["at"] = {int(k): v for k, v in data["at"].items()}
    return data


def shown(name, value):
    """A JSON value of the inspector as the pane writes it: characters outside
    printable ASCII as U+XXXX."""
    if value is None:
        return "-"
    if name in ("utf8", "utf16le"):
        return "".join(c if " " <= c <= "~" else "U+%04X" % ord(c) for c in value)
    if isinstance(value, str):
        return value
    return json.dumps(value)
