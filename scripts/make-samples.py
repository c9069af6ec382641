#!/usr/bin/env python3
"""Regenerates the small demonstration files in samples/ (deterministic)."""
import os
import random
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "samples")
rng = random.Random(20261218)

image = bytearray(rng.getrandbits(8) for _ in range(64 * 1024))

header = bytearray(b"PPF20" + b"\x01")
header += b"Tolvane sample patch".ljust(50, b" ")
header += struct.pack("<I", len(image))
header += image[0x9320:0x9320 + 1024] if len(image) >= 0x9720 else bytes(1024)
assert len(header) == 1084

records = bytearray()
patched = bytearray(image)
offset = 0x800
for length in [16, 255, 3, 0, 64, 255, 1, 200, 32, 8]:
    data = bytes(rng.getrandbits(8) for _ in range(length))
    records += struct.pack("<iB", offset, length) + data
    patched[offset:offset + length] = data
    offset += length + rng.randrange(16, 2048)

text = b"Sample patch for the Tolvane demonstration."
trailer = b"@BEGIN_FILE_ID.DIZ" + text + b"@END_FILE_ID.DIZ" + struct.pack("<i", len(text))

with open(os.path.join(here, "sample.bin"), "wb") as f:
    f.write(image)
with open(os.path.join(here, "sample-patched.bin"), "wb") as f:
    f.write(patched)
with open(os.path.join(here, "sample.ppf"), "wb") as f:
    f.write(header + records + trailer)
