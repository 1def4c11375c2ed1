#!/usr/bin/env python3
"""Finds ELF files whose RPATH or RUNPATH lets the loader search the current
directory: an empty entry (a leading, trailing or doubled colon) or a relative
one. $ORIGIN entries are relative to the file itself and are allowed.

    elf_runpath.py DIR_OR_FILE...   prints each bad entry, exit 1 if any
"""
import os
import struct
import sys

DT_NULL, DT_STRTAB, DT_RPATH, DT_RUNPATH = 0, 5, 15, 29
SHT_DYNAMIC = 6
ET_EXEC, ET_DYN = 2, 3


class NotElf(Exception):
    pass


def search_paths(data):
    """The (tag name, path list) pairs of an ELF image's dynamic section;
    empty for an ELF without one (objects, static programs)."""
    if data[:4] != b"\x7fELF":
        raise NotElf()
    wide = {1: False, 2: True}.get(data[4])
    order = {1: "<", 2: ">"}.get(data[5])
    if wide is None or order is None:
        raise ValueError("unknown ELF class or byte order")
    if wide:
        e_type, = struct.unpack_from(order + "H", data, 16)
        shoff, = struct.unpack_from(order + "Q", data, 40)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 58)
        section = order + "IIQQQQIIQQ"
        entry = order + "qQ"
    else:
        e_type, = struct.unpack_from(order + "H", data, 16)
        shoff, = struct.unpack_from(order + "I", data, 32)
        shentsize, shnum = struct.unpack_from(order + "HH", data, 46)
        section = order + "IIIIIIIIII"
        entry = order + "iI"
    if e_type not in (ET_EXEC, ET_DYN) or shoff == 0:
        return []
    sections = [struct.unpack_from(section, data, shoff + i * shentsize) for i in range(shnum)]
    found = []
    for _name, sh_type, _flags, _addr, offset, size, link, _info, _align, entsize in sections:
        if sh_type != SHT_DYNAMIC:
            continue
        strtab_offset = sections[link][4]
        for at in range(offset, offset + size, entsize or struct.calcsize(entry)):
            tag, value = struct.unpack_from(entry, data, at)
            if tag == DT_NULL:
                break
            if tag in (DT_RPATH, DT_RUNPATH):
                start = strtab_offset + value
                text = data[start:data.index(b"\0", start)].decode("utf-8", "surrogateescape")
                found.append(("RPATH" if tag == DT_RPATH else "RUNPATH", text))
    return found


def bad_entries(path_list):
    """The entries of a colon-separated search path that name the current
    directory or a directory relative to it."""
    bad = []
    for item in path_list.split(":"):
        if item == "":
            bad.append("(empty entry: the current directory)")
        elif not (item.startswith("/") or item.startswith("$ORIGIN") or item.startswith("${ORIGIN}")):
            bad.append(item)
    return bad


def check_file(path):
    """Problems of one file as text lines; none for a file that is not ELF."""
    try:
        with open(path, "rb") as f:
            data = f.read()
        entries = search_paths(data)
    except NotElf:
        return []
    except (ValueError, IndexError, struct.error) as e:
        return [f"{path}: unreadable ELF ({e})"]
    problems = []
    for tag, value in entries:
        for item in bad_entries(value):
            problems.append(f"{path}: {tag} [{value}] has {item}")
    return problems


def files_under(root):
    if os.path.isfile(root):
        yield root
        return
    for folder, _dirs, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                yield path


def main(roots):
    problems = []
    for root in roots:
        for path in files_under(root):
            problems += check_file(path)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1:]))
