#!/usr/bin/env python3
"""Writes the seed corpora of the IPS, UPS and BPS fuzzers into tests/fuzz/corpus-ips/, corpus-ups/, corpus-bps/.

Each seed is one fuzzer input: a flag byte (bit 0: the check gives a UPS or BPS patch true CRCs), two bytes of
little-endian image length, the image, then the patch. The seeds are small, real-shaped patches, so that the
fuzzer starts from inputs that reach the records, hunks and actions.
"""

import random
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent


def number(value):
    out = bytearray()
    while True:
        x = value & 0x7F
        value >>= 7
        if value == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        value -= 1


def seed(image, patch, fix=1):
    return bytes([fix]) + struct.pack("<H", len(image)) + image + patch


def framed(body, source, target):
    body = bytearray(body) + struct.pack("<II", zlib.crc32(source), zlib.crc32(target))
    return bytes(body + struct.pack("<I", zlib.crc32(body)))


def ips_record(offset, data):
    return offset.to_bytes(3, "big") + len(data).to_bytes(2, "big") + data


def ips_run(offset, length, byte):
    return offset.to_bytes(3, "big") + b"\0\0" + length.to_bytes(2, "big") + bytes([byte])


def ups(source, target):
    out = bytearray(b"UPS1" + number(len(source)) + number(len(target)))
    length = max(len(source), len(target))
    at = lambda b, i: b[i] if i < len(b) else 0
    last = i = 0
    while i < length:
        if at(source, i) == at(target, i):
            i += 1
            continue
        out += number(i - last)
        while i < length and at(source, i) != at(target, i):
            out.append(at(source, i) ^ at(target, i))
            i += 1
        out.append(0)
        i += 1
        last = i
    return framed(out, source, target)


def write(folder, seeds):
    path = HERE / folder
    path.mkdir(exist_ok=True)
    for name, data in seeds.items():
        (path / name).write_bytes(data)


def main():
    rng = random.Random(19)
    image = bytes(rng.randrange(256) for _ in range(300))

    write("corpus-ips", {
        "one-record": seed(image, b"PATCH" + ips_record(10, b"\1\2\3") + b"EOF", 0),
        "run-and-overlap": seed(image, b"PATCH" + ips_record(5, bytes(40)) + ips_run(20, 50, 0xAA) + b"EOF", 0),
        "growth": seed(image, b"PATCH" + ips_record(295, bytes(range(20))) + b"EOF", 0),
        "truncation": seed(image, b"PATCH" + ips_record(0, b"\7") + b"EOF" + (200).to_bytes(3, "big"), 0),
        "truncation-past-the-end": seed(image, b"PATCH" + b"EOF" + (400).to_bytes(3, "big"), 0),
        "no-records": seed(image, b"PATCHEOF", 0),
    })

    changed = bytearray(image)
    for i in range(0, 300, 37):
        changed[i] ^= 0x5A
    write("corpus-ups", {
        "scattered": seed(image, ups(image, bytes(changed))),
        "growth": seed(image, ups(image, image + b"more bytes")),
        "shrinking": seed(image, ups(image, image[:150])),
        "identical": seed(image, ups(image, image)),
    })

    def bps(actions, target, metadata=b""):
        body = b"BPS1" + number(len(image)) + number(len(target)) + number(len(metadata)) + metadata + actions
        return framed(body, image, target)

    def act(kind, length):
        return number(((length - 1) << 2) | kind)

    def rel(offset):
        return number((abs(offset) << 1) | (1 if offset < 0 else 0))

    target = image[:100] + b"\xEE\xEE" + image[102:]
    write("corpus-bps", {
        "source-and-target-reads": seed(image, bps(act(0, 100) + act(1, 2) + b"\xEE\xEE" + act(0, 198), target)),
        "source-copies": seed(image, bps(act(2, 50) + rel(200) + act(2, 50) + rel(-250), image[200:250] + image[0:50])),
        "target-copy-run": seed(image, bps(act(1, 1) + b"\x41" + act(3, 99) + rel(0), b"\x41" * 100)),
        "metadata": seed(image, bps(act(0, 300), image, b"<patch>seed</patch>")),
        "empty-target": seed(image, bps(b"", b"")),
    })


if __name__ == "__main__":
    main()
