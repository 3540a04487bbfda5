#!/usr/bin/env python3
"""Rewrites a one-file .qel archive whose single block is a tcm block so that
the file, the block record and the tcm block's own symbol count all claim
CLAIM bytes, while the coded bytes stay those of the real, small block.

A sound decoder fails such a block as soon as its coded bytes run out; this
makes the damaged archive for measuring that (time and peak memory of
`vorn t` and `vorn d`).

usage: tcm_inflate_claim.py IN.qel OUT.qel CLAIM
"""
import sys


def crc32c(data):
    table = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        table.append(c)
    crc = 0xFFFFFFFF
    for b in data:
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8)
    return crc ^ 0xFFFFFFFF


def leb(value):
    out = bytearray()
    while value > 127:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


class Cursor:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def u8(self):
        self.pos += 1
        return self.data[self.pos - 1]

    def leb(self):
        value, shift = 0, 0
        while True:
            b = self.u8()
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value

    def take(self, n):
        self.pos += n
        return self.data[self.pos - n:self.pos]


def main():
    src, dst, claim = sys.argv[1], sys.argv[2], int(sys.argv[3])
    data = open(src, "rb").read()
    c = Cursor(data)
    header = bytearray(c.take(6))  # magic, version, tier
    entries = c.leb()
    if entries != 1:
        sys.exit("expected one entry")
    header += leb(1)
    flags = c.u8()
    header.append(flags)
    name = c.take(c.leb())
    header += leb(len(name)) + name
    header += leb(c.leb())  # mtime, zigzag
    c.leb()  # the file's size
    header += leb(claim)
    header.append(c.u8())  # class
    start = c.pos
    if c.leb() != 0:
        sys.exit("expected no recipes")
    streams = c.leb()
    if streams != 1:
        sys.exit("expected one stream")
    c.take(2)
    for _ in range(c.leb()):
        c.leb()
    header += data[start:c.pos]

    codec, stream = c.u8(), c.leb()
    c.leb()  # raw
    packed = c.leb()
    crc = c.take(4)
    payload = Cursor(c.take(packed))
    if codec != 3:
        sys.exit("the block is not a tcm block")
    if c.u8() != 255:
        sys.exit("expected a single block")
    tcm_head = payload.take(5)
    wmix = payload.leb()
    payload.leb()  # the symbol count
    coded = payload.data[payload.pos:]
    new_payload = tcm_head + leb(wmix) + leb(claim) + coded

    out = bytearray(header)
    out.append(codec)
    out += leb(stream) + leb(claim) + leb(len(new_payload)) + crc + new_payload
    out += bytes([255]) + b"VHCK" + crc32c(header).to_bytes(4, "little")
    open(dst, "wb").write(out)


if __name__ == "__main__":
    main()
