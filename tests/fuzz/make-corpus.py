#!/usr/bin/env python3
"""Writes the seed corpus of the reversal fuzzer into tests/fuzz/corpus/.

Each seed is one fuzzer input: two bytes of little-endian image length, the image, then a patch (PPF 2.0 for
most seeds, PPF 1.0 and 3.0 for the ones named so).
The seeds are small, real-shaped patches, so that the fuzzer starts from inputs that get past the layout
checks and reach the record walk, the trailing block and the header updates.
"""

import random
import struct
from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"


def header(image_size=0, check=None, description=b"Seed patch"):
    out = bytearray(b"PPF20\x01" + description.ljust(50, b" ")[:50])
    out += struct.pack("<I", image_size)
    out += (check or bytes(1024))[:1024].ljust(1024, b"\0")
    return out


def record(target, data):
    return struct.pack("<iB", target, len(data)) + bytes(data)


def trailer(text):
    return b"@BEGIN_FILE_ID.DIZ" + text + b"@END_FILE_ID.DIZ" + struct.pack("<i", len(text))


def header10(description=b"Seed patch"):
    return bytearray(b"PPF10\x00" + description.ljust(50, b" ")[:50])


def record10(target, data):
    return struct.pack("<iB", target, len(data)) + bytes(data)


def header30(image_type=0, check=None, undo=False, description=b"Seed patch"):
    out = bytearray(b"PPF30\x02" + description.ljust(50, b" ")[:50])
    out += bytes([image_type, 1 if check is not None else 0, 1 if undo else 0, 0])
    if check is not None:
        out += check[:1024].ljust(1024, b"\0")
    return out


def record30(target, data, undo=None):
    return struct.pack("<qB", target, len(data)) + bytes(data) + (bytes(undo) if undo is not None else b"")


def trailer30(text):
    return b"@BEGIN_FILE_ID.DIZ" + text + b"@END_FILE_ID.DIZ" + struct.pack("<H", len(text))


def seed(image, patch):
    return struct.pack("<H", len(image)) + bytes(image) + bytes(patch)


def main():
    rng = random.Random(20)
    image = bytes(rng.randrange(256) for _ in range(4096))
    seeds = {
        "two-records": seed(image[:512], header(512) + record(16, b"abc") + record(100, b"")),
        "with-trailer": seed(image[:256], header(256) + record(3, b"\x01\x02") + trailer(b"Have fun")),
        "empty-trailer-text": seed(image[:64], header(64) + record(0, b"z") + trailer(b"")),
        "full-length-record": seed(image, header(4096) + record(1000, image[:255]) + record(7, b"\x09")),
        "empty-records": seed(image[:32], header(32) + record(-7, b"") + record(5, b"") + record(1 << 30, b"")),
        "past-the-image-end": seed(image[:100], header(100) + record(90, b"0123456789ABCDEF") + record(5000, b"x")),
        "empty-image": seed(b"", header(0) + record(0, b"abc")),
        "over-the-check-block": seed(
            image[:64],
            header(0x9800, image[:1024]) + record(0x9320 - 2, b"\x01\x02\x03\x04") + record(0x971F, b"\x05\x06")
            + trailer(b"check")),
        "raises-the-size": seed(image[:16], header(100) + record(50, b"\x01") + record(0x7FFFFFFF, b"\x02\x03")),
        "same-offset-twice": seed(image[:128], header(128) + record(64, b"\x01\x02") + record(64, b"\x09\x09")),
        # "@E" at F - 20 by chance: once with a length that does not fit, once landing between two records.
        "accidental-marker": seed(
            image[:64], header(64) + record(1, b"\x11" * 10 + b"@E" + b"\x11" * 14 + struct.pack("<i", 3))),
        "accidental-marker-on-a-boundary": seed(
            image[:64], header(64) + record(1, b"abc") + record(2, b"\x11" * 40 + b"@E" + b"\x11" * 14
                                                               + struct.pack("<i", 27))),
        "header-only": seed(image[:8], header(8)),
        "negative-target": seed(image[:8], header(8) + record(4, b"\x01") + record(-1, b"\x02")),
        "trailer-too-long": seed(image[:8], header(8) + record(0, b"\x01") + b"\0" * 16 + b"@E" + b"\0" * 14
                                 + struct.pack("<i", 1 << 20)),
    }
    seeds.update({
        "ppf10-two-records": seed(image[:512], header10() + record10(16, b"abc") + record10(100, b"")),
        "ppf10-negative-target": seed(image[:8], header10() + record10(-1, b"\x02")),
        "ppf10-header-only": seed(image[:8], header10()),
        "ppf30-plain": seed(image[:512], header30() + record30(16, b"abc") + record30(1 << 33, b"\x01")),
        "ppf30-undo": seed(image[:256], header30(undo=True) + record30(3, b"\x01\x02", b"\x09\x08")
                           + record30(40, b"", b"")),
        "ppf30-bin-block-trailer": seed(image[:64], header30(0, image[:1024]) + record30(0x9320 - 2, b"\x01\x02\x03")
                                        + trailer30(b"check")),
        "ppf30-gi-block-undo": seed(image[:64], header30(1, image[:1024], True)
                                    + record30(0x80A0 + 1020, b"\x01" * 8, b"\x02" * 8)),
        "ppf30-trailer-too-long": seed(image[:8], header30() + record30(0, b"\x01") + b"@END_FILE_ID.DIZ"
                                       + struct.pack("<H", 999)),
        "ppf30-near-the-limit": seed(image[:8], header30() + record30((1 << 63) - 1, b"\x01")),
    })
    many = header(4096)
    for i in range(60):
        many += record(rng.randrange(0, 4200), image[i : i + rng.randrange(0, 40)])
    seeds["many-records"] = seed(image[:1024], many + trailer(b"many"))

    CORPUS.mkdir(exist_ok=True)
    for name, data in seeds.items():
        (CORPUS / name).write_bytes(data)
    print(f"wrote {len(seeds)} seeds to {CORPUS}")


if __name__ == "__main__":
    main()
