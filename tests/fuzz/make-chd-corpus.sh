#!/usr/bin/env bash
# Makes the CHD fuzzing corpus (tests/fuzz/chd-corpus) with chdman: small images, one for each codec and map
# entry kind chdman writes, compressible content so that each stays a few KiB.
set -euo pipefail
cd "$(dirname "$0")"
out=chd-corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# Frames of text, a waveform and zeros: every CD codec gets hunks.
python3 - "$work" <<'PY'
import math, sys
work = sys.argv[1]
text = bytes((b"the quick brown fox " * 200)[:2352])
wave = bytearray()
for i in range(2352 // 4 * 8):
    s = int(8000 * math.sin(i / 9.0)) & 0xffff
    wave += bytes([s & 0xff, s >> 8, s & 0xff, s >> 8])
open(f"{work}/data.bin", "wb").write(text * 8 + bytes(2352 * 8) + text * 3)
open(f"{work}/audio.bin", "wb").write(bytes(wave) + bytes(2352 * 5))
open(f"{work}/data.iso", "wb").write((text * 4)[: 2048 * 9] + bytes(2048 * 4))
PY
cat >"$work/disc.cue" <<CUE
FILE "data.bin" BINARY
  TRACK 01 MODE2/2352
    INDEX 01 00:00:00
FILE "audio.bin" BINARY
  TRACK 02 AUDIO
    INDEX 01 00:00:00
CUE
chdman createcd -f -i "$work/disc.cue" -o "$out/cd-default.chd" >/dev/null
chdman createcd -f -i "$work/disc.cue" -o "$out/cd-uncompressed.chd" -c none >/dev/null
chdman createraw -f -i "$work/data.iso" -o "$out/raw-general.chd" -us 2048 -hs 4096 -c lzma,zlib,huff,flac >/dev/null
chdman createraw -f -i "$work/data.iso" -o "$out/raw-huff.chd" -us 2048 -hs 4096 -c huff >/dev/null
chdman createraw -f -i "$work/data.iso" -o "$out/raw-flac.chd" -us 2048 -hs 4096 -c flac >/dev/null
ls -l "$out"
