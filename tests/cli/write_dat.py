#!/usr/bin/env python3
"""Writes a DAT file for the identify tests, its checksums computed here by hashlib and zlib.

write_dat.py FORM OUT [--header NAME] GAME [--status STATUS] [--sha256] NAME=PATH... [GAME ...]

FORM is "logiqx" (XML with a DOCTYPE line, names with entities) or "clrmamepro" (the text form). Each GAME begins
with "game:NAME"; its files follow as NAME=PATH, the DAT naming the file NAME and listing the checksums of PATH.
"""
import hashlib
import sys
import zlib
from xml.sax.saxutils import escape, quoteattr


def sums(path, sha256):
    data = open(path, "rb").read()
    out = {
        "size": len(data),
        "crc": "%08x" % (zlib.crc32(data) & 0xFFFFFFFF),
        "md5": hashlib.md5(data).hexdigest(),
        "sha1": hashlib.sha1(data).hexdigest(),
    }
    if sha256:
        out["sha256"] = hashlib.sha256(data).hexdigest()
    return out


def main(argv):
    form, out = argv[0], argv[1]
    rest = argv[2:]
    header = "Tests - Discs"
    if rest[:1] == ["--header"]:
        header, rest = rest[1], rest[2:]
    games = []
    status = ""
    sha256 = False
    for arg in rest:
        if arg.startswith("game:"):
            games.append((arg[5:], []))
            status, sha256 = "", False
        elif arg.startswith("--status="):
            status = arg[len("--status="):]
        elif arg == "--sha256":
            sha256 = True
        else:
            name, path = arg.split("=", 1)
            games[-1][1].append((name, sums(path, sha256), status))
    with open(out, "w", encoding="utf-8") as f:
        if form == "logiqx":
            f.write('<?xml version="1.0"?>\n')
            f.write('<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" '
                    '"http://www.logiqx.com/Dats/datafile.dtd">\n')
            f.write("<datafile>\n\t<header>\n\t\t<name>%s</name>\n\t</header>\n" % escape(header))
            for game, files in games:
                f.write("\t<game name=%s>\n\t\t<description>%s</description>\n" % (quoteattr(game), escape(game)))
                for name, s, st in files:
                    attrs = " ".join("%s=%s" % (k, quoteattr(str(v))) for k, v in s.items())
                    extra = " status=%s" % quoteattr(st) if st else ""
                    f.write("\t\t<rom name=%s %s%s/>\n" % (quoteattr(name), attrs, extra))
                f.write("\t</game>\n")
            f.write("</datafile>\n")
        else:
            f.write('clrmamepro (\n\tname "%s"\n)\n\n' % header)
            for game, files in games:
                f.write('game (\n\tname "%s"\n\tdescription "%s"\n' % (game, game))
                for name, s, st in files:
                    fields = " ".join("%s %s" % (k, v) for k, v in s.items())
                    extra = " flags %s" % st if st else ""
                    f.write('\trom ( name "%s" %s%s )\n' % (name, fields, extra))
                f.write(")\n\n")


if __name__ == "__main__":
    main(sys.argv[1:])
