#!/usr/bin/env python3
"""Mark a shared object's undefined interpreter symbols as weak.

An extension module compiled for one CPython minor version may refer to
functions that another version no longer (or not yet) exports. Python loads
extensions with RTLD_NOW, so a single missing strong reference makes dlopen
fail with "undefined symbol" before PyInit can check the interpreter version.
With the references weak, loading succeeds everywhere and PyInit's own check
rejects a wrong interpreter with a clear ImportError; under the right
interpreter every reference still binds as before.

Only undefined global symbols whose names begin with "Py" or "_Py" change.
Usage: weaken_python_imports.py MODULE.so
"""
import struct
import sys

SHT_DYNSYM = 11
STB_GLOBAL = 1
STB_WEAK = 2
SHN_UNDEF = 0


def weaken(path: str) -> int:
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
            raise SystemExit(f"{path}: not a little-endian 64-bit ELF file")
        e_shoff, = struct.unpack_from("<Q", data, 0x28)
        e_shentsize, e_shnum = struct.unpack_from("<HH", data, 0x3A)
        sections = [struct.unpack_from("<IIQQQQIIQQ", data, e_shoff + i * e_shentsize)
                    for i in range(e_shnum)]
        changed = 0
        for sh in sections:
            if sh[1] != SHT_DYNSYM:
                continue
            offset, size, link, entsize = sh[4], sh[5], sh[6], sh[9]
            strtab_offset = sections[link][4]
            for pos in range(offset + entsize, offset + size, entsize):  # entry 0 is null
                st_name, st_info, _other, st_shndx = struct.unpack_from("<IBBH", data, pos)
                if st_shndx != SHN_UNDEF or st_info >> 4 != STB_GLOBAL:
                    continue
                end = data.index(b"\0", strtab_offset + st_name)
                name = data[strtab_offset + st_name:end]
                if name.startswith(b"Py") or name.startswith(b"_Py"):
                    data[pos + 4] = (STB_WEAK << 4) | (st_info & 0xF)
                    changed += 1
        f.seek(0)
        f.write(data)
    return changed


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    weaken(sys.argv[1])
