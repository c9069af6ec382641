#!/usr/bin/env bash
# Writes the seed corpus of the VCDIFF fuzzer into tests/fuzz/vcdiff-corpus/: small patches made by xdelta3 in
# each of its modes, each seed two bytes of little-endian source length, the source, then the patch.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/vcdiff-corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
rnd = random.Random(7)
source = bytes(rnd.randrange(256) for _ in range(3000)) + b"again " * 100
target = bytearray(source)
target[100:110] = b"0123456789"
target[2000:2000] = b"inserted bytes here"
del target[2500:2600]
target += target[0:300]
open(f"{work}/source", "wb").write(source)
open(f"{work}/target", "wb").write(bytes(target))
open(f"{work}/grown", "wb").write(bytes(target) + bytes(rnd.randrange(256) for _ in range(500)))
open(f"{work}/shrunk", "wb").write(bytes(target[:900]))
PY

seed() {
    local name=$1 target=$2
    shift 2
    xdelta3 -e -f "$@" -s "$work/source" "$work/$target" "$work/patch"
    python3 -c 'import struct,sys; s=open(sys.argv[1],"rb").read(); p=open(sys.argv[2],"rb").read(); open(sys.argv[3],"wb").write(struct.pack("<H", len(s)) + s + p)' \
        "$work/source" "$work/patch" "$out/$name"
}

seed none target -S none
seed lzma target -S lzma
seed djw target -S djw
seed fgk target -S fgk
seed level9 target -9 -S none
seed no-checksums target -n -S none
seed grown grown -S none
seed shrunk shrunk -S none
# Several windows, a run and an overlapping copy within a window, built by hand: xdelta3's windows are at least
# 16 KiB, more than a seed should be.
python3 - "$work/source" "$out/hand-windows" <<'PY'
import struct, sys, zlib
source = open(sys.argv[1], "rb").read()[:2000]

def number(v):
    groups = [v & 0x7f]
    v >>= 7
    while v:
        groups.append(0x80 | (v & 0x7f))
        v >>= 7
    return bytes(reversed(groups))

def window(seg_len, seg_pos, output, data, inst, addr):
    body = number(len(output)) + b"\0" + number(len(data)) + number(len(inst)) + number(len(addr))
    body += struct.pack(">I", zlib.adler32(output)) + data + inst + addr
    return b"\x05" + number(seg_len) + number(seg_pos) + number(len(body)) + body

w1 = source[:500] + b"ABCDEFGH"
w2 = source[508:1000] + b"z" * 40
w3 = b"xy" + b"xy" * 30 + source[1000:1100]
patch = b"\xd6\xc3\xc4\x00\x00"
patch += window(500, 0, w1, b"ABCDEFGH", bytes([19]) + number(500) + bytes([9]), number(0))
patch += window(492, 508, w2, b"z", bytes([19]) + number(492) + bytes([0]) + number(40), number(0))
# ADD 2, then a copy of 60 from the window's own output two bytes back (VCD_HERE), then 100 from the segment.
patch += window(100, 1000, w3, b"xy", bytes([3, 35]) + number(60) + bytes([19]) + number(100), number(2) + number(0))
open(sys.argv[2], "wb").write(struct.pack("<H", len(source)) + source + patch)
PY
echo "$(ls "$out" | wc -l) seeds in $out"
