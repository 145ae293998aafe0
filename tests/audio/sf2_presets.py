#!/usr/bin/env python3
"""Lists a SoundFont bank's presets as its phdr chunk holds them.

One line per preset, in file order, without the terminal record:
"bank number name", the name being the record's bytes up to the first NUL.
With --smpl, prints the size of the sample chunk instead; with --zones, the
number of preset zones and of instrument zones that name their instrument or
sample (global zones and zones without a target left out). Written apart from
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
    option = args[0] if args[0].startswith("--") else ""
    data = open(args[-1], "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"sfbk"
    found = {}
    for cid, body, size in chunks(data, 12, 8 + struct.unpack("<I", data[4:8])[0]):
        if cid == b"LIST":
            for sub, sbody, ssize in chunks(data, body + 4, body + size):
                found.setdefault(sub, (sbody, ssize))
    if option == "--smpl":
        print(found[b"smpl"][1])
        return
    if option == "--zones":
        counts = []
        for hdr, bag, gen, size, at, target in ((b"phdr", b"pbag", b"pgen", 38, 24, 41),
                                                (b"inst", b"ibag", b"igen", 22, 20, 53)):
            def records(cid, n):
                body, length = found[cid]
                return [data[body + k * n:body + k * n + n] for k in range(length // n)]
            bags = [struct.unpack("<H", r[at:at + 2])[0] for r in records(hdr, size)]
            gens = [struct.unpack("<H", r[:2])[0] for r in records(bag, 4)]
            opers = [struct.unpack("<H", r[:2])[0] for r in records(gen, 4)]
            zones = 0
            for h in range(len(bags) - 1):
                for b in range(bags[h], bags[h + 1]):
                    if target in opers[gens[b]:gens[b + 1]]:
                        zones += 1
            counts.append(str(zones))
        print(" ".join(counts))
        return
    body, size = found[b"phdr"]
    out = sys.stdout.buffer
    for i in range(size // 38 - 1):
        record = data[body + i * 38:body + i * 38 + 38]
        name = record[:20].split(b"\0")[0]
        number, bank = struct.unpack("<HH", record[20:24])
        out.write(b"%d %d " % (bank, number) + name + b"\n")


main()
