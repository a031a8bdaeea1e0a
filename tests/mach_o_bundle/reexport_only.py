"""Drops from a thin 64-bit Mach-O library the LC_LOAD_DYLIB that LLVM's linker writes beside each
LC_REEXPORT_DYLIB of the same library, leaving the re-export alone, as Apple's linker writes it.
For a library that binds no symbol: no library's ordinal may move.

    python3 reexport_only.py <library>
"""
import struct
import sys

LC_LOAD_DYLIB = 0xC
LC_REEXPORT_DYLIB = 0x8000001F
HEADER = 32  # mach_header_64

with open(sys.argv[1], "rb") as f:
    data = bytearray(f.read())
magic, _, _, _, ncmds, sizeofcmds = struct.unpack_from("<6I", data)
assert magic == 0xFEEDFACF, "not a thin 64-bit Mach-O file"


def commands():
    at = HEADER
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<2I", data, at)
        # A dylib command's name: an offset from the command's start, nul-terminated.
        name = None
        if cmd in (LC_LOAD_DYLIB, LC_REEXPORT_DYLIB):
            (offset,) = struct.unpack_from("<I", data, at + 8)
            name = bytes(data[at + offset : at + size]).split(b"\0")[0]
        yield at, cmd, size, name
        at += size


reexported = {name for _, cmd, _, name in commands() if cmd == LC_REEXPORT_DYLIB}
kept = bytearray()
dropped = 0
for at, cmd, size, name in commands():
    if cmd == LC_LOAD_DYLIB and name in reexported:
        dropped += 1
    else:
        kept += data[at : at + size]
assert dropped, "no load beside a re-export"
data[HEADER : HEADER + sizeofcmds] = kept + bytes(sizeofcmds - len(kept))
struct.pack_into("<2I", data, 16, ncmds - dropped, len(kept))
with open(sys.argv[1], "wb") as f:
    f.write(data)
