#!/usr/bin/env python3
"""Writes the seed corpus of the undo-file fuzzer into tests/fuzz/undo-corpus/.

Each seed is one fuzzer input (see UndoFileCheck.h): a mode byte, then a whole undo file (even modes) or its
body and entry count (odd modes), for which the check makes the end marker and the checksum, and with bit 2 sets
the image's device and inode. The image the check rolls back onto holds byte (i * 7 + 3) & 0xFF at offset i.
The seeds reach the entry reader and the rollback: undo data of both layouts, entries inside and past the image,
overlapping ones, a half-done run, and a few damaged files.
"""

import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "undo-corpus"
IMAGE_SIZE = 4096


def image(offset, length):
    return bytes(((i * 7 + 3) & 0xFF) for i in range(offset, offset + length))


def header_v2(original_size=IMAGE_SIZE, name=b"fix.ppf"):
    return b"TOLVANE-UNDO-v2\n" + struct.pack("<qQQI", original_size, 0, 0, len(name)) + name


def header_v1(original_size=IMAGE_SIZE, name=b"fix.ppf"):
    return b"TOLVANE-UNDO-v1\n" + struct.pack("<qQI", original_size, 0, len(name)) + name


def entry_v2(offset, written, original_size=IMAGE_SIZE):
    inside = max(0, min(original_size - offset, len(written)))
    return struct.pack("<qI", offset, len(written)) + image(offset, inside) + bytes(written)


def entry_v1(offset, length):
    return struct.pack("<qI", offset, length) + image(offset, length)


def summed(mode, body, count):
    """An odd-mode seed: the check adds the end marker, the count and the checksum."""
    return bytes([mode]) + body + struct.pack("<q", count)


def main():
    CORPUS.mkdir(exist_ok=True)
    seeds = {}
    entries = [entry_v2(100, b"\xAA" * 16), entry_v2(300, bytes(range(200))), entry_v2(4090, b"\x55" * 20)]
    seeds["v2-three-entries"] = summed(5, header_v2() + b"".join(entries), 3)
    seeds["v2-overlapping"] = summed(5, header_v2() + entry_v2(1000, b"\x01" * 64) + entry_v2(1010, b"\x02" * 64), 2)
    seeds["v2-past-the-end"] = summed(5, header_v2(100) + entry_v2(200, b"\x09" * 8, 100), 1)
    seeds["v2-long-entry"] = summed(5, header_v2() + entry_v2(0, bytes(i & 0xFF for i in range(4096))), 1)
    seeds["v2-other-file"] = summed(1, header_v2() + entries[0], 1)
    seeds["v2-count-too-high"] = summed(5, header_v2() + entries[0], 2)
    seeds["v2-no-entries"] = summed(5, header_v2(), 0)
    seeds["v1-two-entries"] = summed(7, header_v1() + entry_v1(10, 200) + entry_v1(3000, 50), 2)
    seeds["v1-outside"] = summed(7, header_v1() + entry_v1(4000, 200), 1)
    seeds["later-version"] = summed(5, b"TOLVANE-UNDO-v3\n" + bytes(40), 0)
    seeds["raw-not-ours"] = b"\x00" + b"just some file\n"
    seeds["raw-empty"] = b"\x00"
    seeds["raw-bad-checksum"] = b"\x00" + header_v2() + entries[0] + b"UNDO-END" + struct.pack("<qQ", 1, 12345)
    for name, seed in seeds.items():
        (CORPUS / name).write_bytes(seed)


if __name__ == "__main__":
    main()
