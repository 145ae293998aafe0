#!/usr/bin/env python3
"""Lists a SoundFont bank's presets as its phdr chunk holds them.

One line per preset, in file order, without the terminal record:
"bank number name", the name being the record's bytes up to the first NUL.
With --smpl, prints the size of the sample chunk instead. Written apart from
the C++ reader so the tests compare two readings of the same file.
"""
import struct
import sys


def chunks(data, begin, end):
    pos = begin
    while end - pos >= 8:
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        yield cid, pos + 8, size
        nxt = pos + 8 + size
        # Some SF3 writers leave out the pad byte after an odd chunk.
        if size % 2 and not data[nxt:nxt + 4].isalnum():
            nxt += 1
        pos = nxt


def main():
    args = sys.argv[1:]
    want_smpl = args[0] == "--smpl"
    data = open(args[-1], "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"sfbk"
    found = {}
    for cid, body, size in chunks(data, 12, 8 + struct.unpack("<I", data[4:8])[0]):
        if cid == b"LIST":
            for sub, sbody, ssize in chunks(data, body + 4, body + size):
                found.setdefault(sub, (sbody, ssize))
    if want_smpl:
        print(found[b"smpl"][1])
        return
    body, size = found[b"phdr"]
    out = sys.stdout.buffer
    for i in range(size // 38 - 1):
        record = data[body + i * 38:body + i * 38 + 38]
        name = record[:20].split(b"\0")[0]
        number, bank = struct.unpack("<HH", record[20:24])
        out.write(b"%d %d " % (bank, number) + name + b"\n")


main()
