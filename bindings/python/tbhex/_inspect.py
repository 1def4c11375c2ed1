"""The data inspector's JSON as Python values."""

from __future__ import annotations

import datetime
import json
import struct
import uuid
from typing import Any, Dict

_UTC = datetime.timezone.utc


def _when(text: str) -> datetime.datetime:
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=_UTC)


def values(text: str) -> Dict[str, Any]:
    """{"offset": int, "available": int, "int8": int, ..., "float32_le": float,
    ..., "binary": str, "utf8": str, "utf16le": str, "unix32_le": datetime,
    "unix64_le": datetime, "guid": uuid.UUID}, None where too few bytes remain."""
    # Numbers stay text until their key says what they are (so "-0" keeps its sign).
    raw = json.loads(text, parse_int=str, parse_float=str)
    out: Dict[str, Any] = {}
    for key, value in raw.items():
        if value is None:
            out[key] = None
        elif key == "offset":
            out[key] = int(value, 16)
        elif key.startswith("float32"):
            # The shortest text reads back as the float32 value: give exactly that value.
            out[key] = struct.unpack("<f", struct.pack("<f", float(value)))[0]
        elif key.startswith("float"):
            out[key] = float(value)  # also "nan", "inf", "-inf"
        elif key.startswith("unix"):
            out[key] = _when(value)
        elif key == "guid":
            out[key] = uuid.UUID(value)
        elif key in ("binary", "utf8", "utf16le"):
            out[key] = value
        else:
            out[key] = int(value)
    return out
