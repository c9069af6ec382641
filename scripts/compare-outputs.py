#!/usr/bin/env python3
"""Runs two builds of tolvane-cli over the same patches and images and says where what they print or write
differs: every command on the fuzz seeds, the samples, generated patches of every version, cuts of them at
every length that matters, files that begin with other kinds' signatures, and a patch of every format made for
a raw CD disc with valid EDC/ECC, run on its BIN and on the CHD chdman makes of it, and cut short or with a byte
changed (chdman and xdelta3 needed). For each case it keeps the exit
status, stdout and stderr of each run, and the size and bytes (a hash of their data extents, for sparse images
of gigabytes) of every file in the folder afterwards.

    scripts/compare-outputs.py OLD/tolvane-cli NEW/tolvane-cli [--jobs N] [--keep DIR]

Exit 0 when both builds gave the same everywhere, 1 otherwise (the differing cases are listed, and their
outputs kept in DIR, a temporary folder by default)."""
import argparse, difflib, hashlib, os, random, shutil, struct, subprocess, sys, tempfile, zlib
from multiprocessing import Pool
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CLI = None
OUT = None
WORK = None
RUN = None
DISCS = {}

def cases():
    out = {}
    for seed in sorted((REPO / "tests/fuzz/corpus").iterdir()):
        data = seed.read_bytes()
        n = struct.unpack("<H", data[:2])[0]
        out["corpus-" + seed.name] = (data[2 + n:], data[2:2 + n])
    img = (REPO / "samples/sample.bin").read_bytes()
    out["sample"] = ((REPO / "samples/sample.ppf").read_bytes(), img)
    rng = random.Random(7)
    image = bytes(rng.randrange(256) for _ in range(0x9800))

    def h20(size, block=None, desc=b"Gen patch"):
        return b"PPF20\x01" + desc.ljust(50, b" ") + struct.pack("<I", size) + (block or bytes(1024))
    def r20(t, d): return struct.pack("<iB", t, len(d)) + d
    def h10(desc=b"Gen ten"): return b"PPF10\x00" + desc.ljust(50, b" ")
    def h30(t=0, block=None, undo=False, desc=b"Gen thirty"):
        return b"PPF30\x02" + desc.ljust(50, b" ") + bytes([t, 1 if block is not None else 0, 1 if undo else 0, 0]) + (block if block is not None else b"")
    def r30(t, d, u=None): return struct.pack("<qB", t, len(d)) + d + (u if u is not None else b"")
    def tr20(text): return b"@BEGIN_FILE_ID.DIZ" + text + b"@END_FILE_ID.DIZ" + struct.pack("<i", len(text))
    def tr30(text): return b"@BEGIN_FILE_ID.DIZ" + text + b"@END_FILE_ID.DIZ" + struct.pack("<H", len(text))

    patched = bytearray(image)
    def recs(version, n, undo=False, seed=1):
        g = random.Random(seed)
        b = b""
        for i in range(n):
            t = g.randrange(0, len(image) + 300)
            d = bytes(g.randrange(256) for _ in range(g.randrange(0, 256)))
            if version == 3:
                u = bytes(image[t:t + len(d)].ljust(len(d), b"\0")) if undo else None
                b += r30(t, d, u)
            else:
                b += r20(t, d)
        return b
    gen = {
        "v20-plain": (h20(len(image), image[0x9320:0x9720]) + recs(2, 40), image),
        "v20-trailer": (h20(len(image), image[0x9320:0x9720]) + recs(2, 30, seed=2) + tr20(b"hello text"), image),
        "v20-blank-block": (h20(0) + recs(2, 20, seed=3), image),
        "v20-wrong-size": (h20(1234) + recs(2, 10, seed=4), image),
        "v10-plain": (h10() + recs(1, 40, seed=5), image),
        "v10-empty-recs": (h10() + r20(5, b"") + r20(10, b"ab") + r20(-3, b""), image),
        "v30-plain": (h30() + recs(3, 40, seed=6), image),
        "v30-block-bin": (h30(0, image[0x9320:0x9720]) + recs(3, 30, seed=7) + tr30(b"diz"), image),
        "v30-block-gi": (h30(1, image[0x80A0:0x84A0]) + recs(3, 30, seed=8), image),
        "v30-undo": (h30(0, None, True) + recs(3, 30, True, seed=9), image),
        "v30-undo-block": (h30(0, image[0x9320:0x9720], True) + recs(3, 30, True, seed=10) + tr30(b"u"), image),
        "v30-flags-odd": (h30(7, None, False)[:57] + bytes([0, 0, 5]) + recs(3, 5, seed=11), image),
        "v20-encoding-odd": (b"PPF20\x07" + h20(0)[6:] + recs(2, 5, seed=12), image),
        "v30-far": (h30() + r30(1 << 33, b"xy") + r30(10, b"z"), image),
    }
    # A patched image, to check/apply --undo against.
    out.update(gen)
    # Damage: cuts and odd signatures of each kind.
    for name in ["v20-plain", "v20-trailer", "v10-plain", "v30-plain", "v30-block-bin", "v30-undo"]:
        p = gen[name][0]
        for cut in [0, 3, 4, 5, 10, 19, 20, 21, 30, 55, 56, 57, 58, 59, 60, 61, 100, 1000, 1083, 1084, 1085, len(p) - 1]:
            if cut < len(p):
                out[f"cut-{name}-{cut}"] = (p[:cut], image)
    for sig in [b"PATCH", b"UPS1", b"BPS1", b"\xd6\xc3\xc4\x00", b"PPF40", b"ppf20", b"PPF2"]:
        out["sig-" + sig.hex()] = (sig + gen["v20-plain"][0][len(sig):], image)
        out["sigonly-" + sig.hex()] = (sig, image)
    # PPF 2.0 patches shorter than a header whose tail looks like a trailer.
    out["short20-trailer-neg"] = (b"PPF20\x01" + bytes(200) + b"@E" + bytes(14) + struct.pack("<i", -4), image)
    out["short20-trailer-zero"] = (b"PPF20\x01" + bytes(200) + b"@E" + bytes(14) + struct.pack("<i", 0), image)
    out["short20-20bytes-marker"] = (b"@E" + bytes(14) + struct.pack("<i", 0), image)
    out["short20-19"] = (b"PPF20\x01" + bytes(13), image)
    out["v20-header-only"] = (h20(0), image)
    out["v20-negative"] = (h20(0) + r20(-1, b"a"), image)
    out["v30-negative"] = (h30() + r30(-1, b"a"), image)
    out["v30-limit"] = (h30() + r30((1 << 63) - 1, b"a"), image)
    out["v20-empty-image"] = (h20(0) + r20(0, b"abc"), b"")
    return out


def run(args, log):
    p = subprocess.run([CLI] + args, cwd=RUN, capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
    log.append(f"$ {' '.join(args)}\nrc={p.returncode}\n--stdout--\n{p.stdout.decode('utf-8','replace')}--stderr--\n{p.stderr.decode('utf-8','replace')}".replace(str(RUN), "@RUN"))


def digest(path):
    # Sparse files of gigabytes: hash only the data extents, with where they lie.
    h = hashlib.sha1()
    size = path.stat().st_size
    with open(path, "rb") as f:
        fd = f.fileno()
        at = 0
        while at < size:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            end = os.lseek(fd, start, os.SEEK_HOLE)
            h.update(f"@{start}".encode())
            f.seek(start)
            left = end - start
            while left > 0:
                chunk = f.read(min(left, 1 << 20))
                if not chunk:
                    break
                h.update(chunk)
                left -= len(chunk)
            at = end
    return size, h.hexdigest()


def snapshot(log):
    for f in sorted(RUN.iterdir()):
        size, d = digest(f)
        log.append(f"  file {f.name} {size} {d}")


def one(item):
        global RUN
        name, (patch, image) = item
        RUN = WORK / name / "w"
        log = []
        def fresh():
            if RUN.exists():
                shutil.rmtree(RUN)
            RUN.mkdir(parents=True)
            (RUN / "fix.ppf").write_bytes(patch)
            (RUN / "game.bin").write_bytes(image)
        fresh()
        run(["reverse", "--debug", "fix.ppf", "game.bin"], log)
        snapshot(log)
        run(["verify", "fix.ppf", "fix-rev.ppf", "game.bin"], log)
        run(["verify", "fix.ppf", "fix.ppf", "game.bin"], log)
        run(["apply", "game.bin", "fix-rev.ppf", "-o", "back.bin"], log)
        run(["info", "fix.ppf"], log)
        run(["info", "--json", "fix.ppf"], log)
        run(["info", "fix-rev.ppf"], log)
        run(["check", "fix.ppf", "game.bin"], log)
        run(["apply", "game.bin", "fix.ppf", "-o", "patched.bin"], log)
        run(["check", "fix.ppf", "patched.bin"], log)
        run(["reverse", "--strict", "fix.ppf", "patched.bin", "x"], log)
        run(["reverse", "--strict", "fix.ppf", "game.bin", "x"], log)
        run(["reverse", "--strict", "fix.ppf", "patched.bin", "fix.ppf"], log)
        run(["verify", "fix.ppf", "fix-rev.ppf", "patched.bin"], log)
        run(["add-undo", "fix.ppf", "game.bin"], log)
        run(["info", "--json", "fix-undo.ppf"], log)
        snapshot(log)
        run(["apply", "--undo", "patched.bin", "fix-undo.ppf", "-o", "unpatched.bin"], log)
        run(["apply", "--undo", "patched.bin", "fix.ppf", "-o", "unpatched2.bin"], log)
        run(["apply", "game.bin", "fix.ppf"], log)
        snapshot(log)
        run(["apply", "game.bin", "fix.ppf"], log)
        run(["apply", "--force", "game.bin", "fix.ppf"], log)
        run(["apply", "--undo", "game.bin", "fix.ppf"], log)
        snapshot(log)
        fresh()
        run(["reverse", "--strict", "fix.ppf", "game.bin", "strict-rev.ppf"], log)
        run(["reverse", "fix.ppf", "game.bin", "fix.ppf"], log)
        run(["reverse", "--debug", "fix.ppf", "game.bin", "r.ppf"], log)
        run(["reverse", "--debug", "fix.ppf", "game.bin", "x"], log)
        run(["reverse", "missing.ppf", "game.bin"], log)
        run(["check", "fix.ppf", "missing.bin"], log)
        snapshot(log)
        (OUT / (name + ".txt")).write_text("\n".join(log))
        shutil.rmtree(RUN)


# Raw CD discs: Mode 1 sectors with valid EDC/ECC, as a drive reads them, and a patch of every format made from
# the disc and a patched copy, run on the BIN and on the CHD chdman makes of it.
EDC_LUT = []
for i in range(256):
    e = i
    for _ in range(8):
        e = (e >> 1) ^ (0xD8018001 if e & 1 else 0)
    EDC_LUT.append(e)
ECC_F = [((i << 1) ^ (0x11D if i & 0x80 else 0)) & 0xFF for i in range(256)]
ECC_B = [0] * 256
for i in range(256):
    ECC_B[i ^ ECC_F[i]] = i


def edc(data):
    e = 0
    for b in data:
        e = (e >> 8) ^ EDC_LUT[(e ^ b) & 0xFF]
    return e


def ecc(sector, major_count, minor_count, major_mult, minor_inc, at):
    src = sector[0xC:]
    size = major_count * minor_count
    for major in range(major_count):
        index = (major >> 1) * major_mult + (major & 1)
        a = b = 0
        for _ in range(minor_count):
            t = src[index]
            index += minor_inc
            if index >= size:
                index -= size
            a ^= t
            b ^= t
            a = ECC_F[a]
        a = ECC_B[ECC_F[a] ^ b]
        sector[at + major] = a
        sector[at + major + major_count] = a ^ b


def mode1(lba, data):
    s = bytearray(2352)
    s[0:12] = b"\x00" + b"\xff" * 10 + b"\x00"
    m, rest = divmod(lba + 150, 75 * 60)
    sec, frame = divmod(rest, 75)
    bcd = lambda v: (v // 10) << 4 | v % 10
    s[12:16] = bytes([bcd(m), bcd(sec), bcd(frame), 1])
    s[16:16 + 2048] = data
    s[0x810:0x814] = struct.pack("<I", edc(s[:0x810]))
    ecc(s, 86, 24, 2, 86, 0x81C)
    ecc(s, 52, 43, 86, 88, 0x8C8)
    return bytes(s)


def disc(sectors, seed):
    g = random.Random(seed)
    return b"".join(mode1(i, bytes(g.randrange(256) for _ in range(2048))) for i in range(sectors))


def varint(n):
    out = bytearray()
    while True:
        x = n & 0x7F
        n >>= 7
        if n == 0:
            out.append(0x80 | x)
            return bytes(out)
        out.append(x)
        n -= 1


def runs(a, b):
    # The spans where b differs from a: (start, end).
    out, i = [], 0
    while i < len(b):
        if i < len(a) and a[i] == b[i]:
            i += 1
            continue
        j = i
        while j < len(b) and not (j < len(a) and a[j] == b[j]):
            j += 1
        out.append((i, j))
        i = j
    return out


def ips(a, b):
    p = b"PATCH"
    for s, e in runs(a, b):
        while s < e:
            n = min(e - s, 0xFFFF)
            p += s.to_bytes(3, "big") + n.to_bytes(2, "big") + b[s:s + n]
            s += n
    return p + b"EOF"


def ups(a, b):
    p = b"UPS1" + varint(len(a)) + varint(len(b))
    at = 0
    for s, e in runs(a, b):
        if s < at:
            s = at
        if s >= e:
            continue
        p += varint(s - at) + bytes((a[i] if i < len(a) else 0) ^ b[i] for i in range(s, e)) + b"\x00"
        at = e + 1
    p += struct.pack("<II", zlib.crc32(a), zlib.crc32(b))
    return p + struct.pack("<I", zlib.crc32(p))


def bps(a, b):
    p = b"BPS1" + varint(len(a)) + varint(len(b)) + varint(0)
    at = 0
    for s, e in runs(a, b) + [(len(b), len(b))]:
        if s > at:
            p += varint(((s - at - 1) << 2) | 0)
        if e > s:
            p += varint(((e - s - 1) << 2) | 1) + b[s:e]
        at = e
    p += struct.pack("<II", zlib.crc32(a), zlib.crc32(b))
    return p + struct.pack("<I", zlib.crc32(p))


def ppf30(a, b):
    p = b"PPF30\x02" + b"Disc patch".ljust(50, b" ") + bytes([0, 0, 0, 0])
    for s, e in runs(a, b):
        while s < e:
            n = min(e - s, 255)
            p += struct.pack("<qB", s, n) + b[s:s + n]
            s += n
    return p


def disc_cases(tools_work):
    original = disc(100, 11)
    patched = bytearray(original)
    g = random.Random(12)
    for _ in range(12):
        at = g.randrange(16, len(original) - 64)
        for k in range(g.randrange(1, 40)):
            patched[at + k] = g.randrange(256)
    patched = bytes(patched)
    tools_work.mkdir(parents=True, exist_ok=True)
    (tools_work / "disc.bin").write_bytes(original)
    (tools_work / "patched.bin").write_bytes(patched)
    (tools_work / "disc.cue").write_text('FILE "disc.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n')
    subprocess.run(["chdman", "createcd", "-f", "-i", str(tools_work / "disc.cue"), "-o", str(tools_work / "disc.chd")],
                   check=True, capture_output=True)
    subprocess.run(["xdelta3", "-f", "-e", "-s", str(tools_work / "disc.bin"), str(tools_work / "patched.bin"),
                    str(tools_work / "fix.vcdiff")], check=True, capture_output=True)
    patches = {"ppf": ppf30(original, patched), "ips": ips(original, patched), "ups": ups(original, patched),
               "bps": bps(original, patched), "vcdiff": (tools_work / "fix.vcdiff").read_bytes()}
    images = {"bin": original, "chd": (tools_work / "disc.chd").read_bytes()}
    out = {f"disc-{fmt}-{kind}": (fmt, patch, kind, image)
           for fmt, patch in patches.items() for kind, image in images.items()}
    # Damage: each format's patch cut short in its header, its records or windows and its last bytes, and with a
    # byte of its header or first record or window changed.
    for fmt, patch in patches.items():
        for cut in [6, 9, 12, 16, 20, 30, 40, 64, len(patch) // 3, len(patch) // 2, len(patch) - 5, len(patch) - 1]:
            if cut < len(patch):
                out[f"disc-cut-{fmt}-{cut}"] = (fmt, patch[:cut], "bin", original)
        for at in [5, 8, 12, 20, 30]:
            spoiled = bytearray(patch)
            spoiled[at] ^= 0xA5
            out[f"disc-spoiled-{fmt}-{at}"] = (fmt, bytes(spoiled), "bin", original)
    return out


def one_disc(item):
    global RUN
    name, (fmt, patch, kind, image) = item
    RUN = WORK / name / "w"
    log = []
    p, i = "fix." + fmt, "game." + kind

    def fresh():
        if RUN.exists():
            shutil.rmtree(RUN)
        RUN.mkdir(parents=True)
        (RUN / p).write_bytes(patch)
        (RUN / i).write_bytes(image)
    fresh()
    rev = "fix-rev." + fmt
    run(["info", p], log)
    run(["info", "--json", p], log)
    run(["check", p, i], log)
    run(["check", i], log)
    run(["reverse", "--debug", p, i], log)
    snapshot(log)
    run(["verify", p, rev, i], log)
    run(["reverse", "--strict", p, i, "strict-rev." + fmt], log)
    run(["reverse", "--with-edc", p, i, "edc-rev." + fmt], log)
    run(["apply", i, p, "-o", "patched.bin"], log)
    run(["apply", "--fix-edc", i, p, "-o", "fixed.bin"], log)
    run(["apply", i, p, "-o", "patched." + kind], log)
    run(["check", p, "patched.bin"], log)
    run(["check", "patched.bin"], log)
    run(["reverse", "--strict", p, "patched.bin", "x." + fmt], log)
    run(["verify", p, rev, "patched.bin"], log)
    run(["apply", "patched.bin", rev, "-o", "back.bin"], log)
    run(["apply", "patched.bin", "edc-rev." + fmt, "-o", "back-edc.bin"], log)
    snapshot(log)
    run(["apply", i, p], log)
    run(["check", p, i], log)
    run(["apply", i, rev], log)
    run(["apply", "--fix-edc", i, p], log)
    snapshot(log)
    (OUT / (name + ".txt")).write_text("\n".join(log))
    shutil.rmtree(RUN)


def runBuild(cli, out, work, jobs):
    global CLI, OUT, WORK
    CLI, OUT, WORK = os.path.abspath(cli), out, work
    OUT.mkdir(parents=True, exist_ok=True)
    with Pool(jobs) as pool:
        pool.map(one, list(cases().items()))
        pool.map(one_disc, list(DISCS.items()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", type=Path)
    args = parser.parse_args()
    keep = args.keep or Path(tempfile.mkdtemp(prefix="tolvane-compare-"))
    global DISCS
    tools = Path(tempfile.mkdtemp(prefix="tolvane-compare-discs-"))
    try:
        DISCS = disc_cases(tools)
    finally:
        shutil.rmtree(tools, ignore_errors=True)
    for side, cli in (("old", args.old), ("new", args.new)):
        work = Path(tempfile.mkdtemp(prefix="tolvane-compare-run-"))
        try:
            runBuild(cli, keep / side, work, args.jobs)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    differing = []
    for old in sorted((keep / "old").iterdir()):
        new = keep / "new" / old.name
        if not new.exists() or new.read_text() != old.read_text():
            differing.append(old.stem)
            if new.exists():
                sys.stdout.writelines(difflib.unified_diff(old.read_text().splitlines(True),
                                                           new.read_text().splitlines(True),
                                                           str(old), str(new), n=1))
    count = len(list((keep / "old").iterdir()))
    if differing:
        print(f"{len(differing)} of {count} cases differ: {' '.join(differing)}; outputs in {keep}")
        return 1
    print(f"all {count} cases the same")
    if not args.keep:
        shutil.rmtree(keep, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
