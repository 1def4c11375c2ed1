"""File.align: the alignment of the open file with another, as operations."""

from __future__ import annotations

import json
from typing import Any, Dict, List, NamedTuple


class AlignOp(NamedTuple):
    """One operation of an alignment: `kind` ("copy", "insert", "delete" or
    "replace") turns `length` bytes of this file at `offset` into
    `other_length` bytes of the other file at `other_offset`."""

    kind: str
    offset: int
    length: int
    other_offset: int
    other_length: int


class Alignment(NamedTuple):
    """The operations in order, covering both files, and their totals (size,
    other_size, count, copied, inserted, deleted, replaced, replaced_by)."""

    operations: List[AlignOp]
    totals: Dict[str, int]


def read_alignment(lib: Any, handle: int) -> Alignment:
    """The last alignment on `handle`, read a page of 1000 operations at a time."""
    ops: List[AlignOp] = []
    count = lib.tbf_align_count(handle)
    for first in range(0, count, 1000):
        for op in json.loads(lib.tbf_align_json(handle, first, 1000)):
            ops.append(AlignOp(op["kind"], int(op["offset"], 16), op["len"], int(op["other_offset"], 16),
                               op["other_len"]))
    return Alignment(ops, json.loads(lib.tbf_align_totals_json(handle)))
