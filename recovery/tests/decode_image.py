#!/usr/bin/env python3
"""Decodes a disk image of the program's own format with tools of its own
(Python's zlib, bzip2 -d, xz --format=lzma -d) and writes the region it holds.

    decode_image.py INDEX OUTPUT

Header (little-endian u32): method at 260, part count at 268, block count at
272, per-part block counts from 276; then one u32 end offset per block from
512, relative to the part's data, which starts after a 512-byte header. The
part list (the index name with "kqp") names the part files, one a line.
"""
import struct
import subprocess
import sys
import zlib

BLOCK = 131072


def tool(args, data):
    run = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if run.returncode != 0:
        raise ValueError(" ".join(args) + " failed")
    return run.stdout


def decode(method, data):
    if method == 0:
        return data
    if method == 1:
        return tool(["bzip2", "-d", "-c"], data)
    if method == 2:
        return zlib.decompress(data)
    if method == 3:
        # The stream has the 5-byte properties and an end marker; the .lzma
        # file format wants an 8-byte size after the properties (all ones: unknown).
        return tool(["xz", "--format=lzma", "-d", "-c"], data[:5] + b"\xff" * 8 + data[5:])
    raise ValueError("method %d" % method)


def main():
    index_path, out_path = sys.argv[1], sys.argv[2]
    with open(index_path, "rb") as f:
        index = f.read()
    method, = struct.unpack_from("<I", index, 260)
    parts, blocks = struct.unpack_from("<II", index, 268)
    counts = struct.unpack_from("<%dI" % parts, index, 276)
    assert parts <= 59 and sum(counts) == blocks
    dot = index_path.rfind(".")
    with open(index_path[:dot + 1] + "kqp", "rb") as f:
        lines = [l.rstrip(b"\r").decode() for l in f.read().split(b"\n") if l]
    out = bytearray()
    block = 0
    for part, count in enumerate(counts):
        with open(lines[part], "rb") as f:
            data = f.read()
        prev = 0
        for _ in range(count):
            end, = struct.unpack_from("<I", index, 512 + 4 * block)
            stored = data[512 + prev:512 + end]
            last = block == blocks - 1
            try:
                raw = decode(method, stored)
            except (ValueError, zlib.error):
                # The writer stores a block as it is when it does not compress.
                if not (len(stored) == BLOCK or (last and len(stored) % 512 == 0)):
                    raise
                raw = stored
            assert len(raw) == BLOCK or (last and 0 < len(raw) <= BLOCK and len(raw) % 512 == 0)
            out += raw
            prev = end
            block += 1
    with open(out_path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
