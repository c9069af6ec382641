#!/usr/bin/env bash
# Makes the DAT fuzzing corpus (tests/fuzz/dat-corpus): a Logiqx XML DAT, the clrmamepro text form of it, a MAME
# list of machines, and a zip holding the first two (made by zip), each a few hundred bytes, so that the fuzzer
# starts from every reader and the lookups past it.
set -euo pipefail
cd "$(dirname "$0")"
out=dat-corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

cat >"$out/logiqx.dat" <<'DAT'
<?xml version="1.0"?>
<!DOCTYPE datafile PUBLIC "-//Logiqx//DTD ROM Management Datafile//EN" "http://www.logiqx.com/Dats/datafile.dtd">
<datafile>
	<header>
		<name>Sony - PlayStation</name>
	</header>
	<game name="Tom &amp; Jerry (USA)">
		<description>Tom &amp; Jerry (USA)</description>
		<rom name="Tom &amp; Jerry (USA).cue" size="98" crc="9a8b7c6d" md5="00112233445566778899aabbccddeeff" sha1="00112233445566778899aabbccddeeff00112233"/>
		<rom name="Tom &amp; Jerry (USA) (Track 1).bin" size="94080" crc="0badf00d" sha1="ffeeddccbbaa99887766554433221100ffeeddcc" sha256="00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff" status="verified"/>
		<rom name="Tom &amp; Jerry (USA) (Track 2).bin" size="411600" crc="12345678" status="baddump"/>
	</game>
	<game name="Tom &amp; Jerry (USA) (Rev 1)">
		<rom name="Tom &amp; Jerry (USA) (Rev 1) (Track 2).bin" size="411600" crc="12345678"/>
		<rom name="Missing.bin" size="2352" status="nodump"/>
	</game>
</datafile>
DAT

cat >"$out/clrmamepro.dat" <<'DAT'
clrmamepro (
	name "Sony - PlayStation"
	version 20270101
)

game (
	name "Game (USA)"
	description "Game (USA)"
	serial "SLUS-00000"
	rom ( name "Game (USA).cue" size 98 crc 9a8b7c6d md5 00112233445566778899aabbccddeeff sha1 00112233445566778899aabbccddeeff00112233 )
	rom ( name "Game (USA) (Track 1).bin" size 94080 crc 0badf00d flags verified )
)

game (
	name "Game (USA) (Rev 1)"
	rom ( name "Game (USA) (Rev 1) (Track 1).bin" size 94080 crc 0badf00d region ( x y ) )
)
DAT

cat >"$out/mame.xml" <<'DAT'
<?xml version="1.0"?>
<mame build="0.250">
	<machine name="puzzle">
		<description>Puzzle</description>
		<rom name="p1.bin" size="65536" crc="0badf00d"/>
		<disk name="puzzle" sha1="fedcba9876543210fedcba9876543210fedcba98"/>
	</machine>
</mame>
DAT

cp "$out/logiqx.dat" "$out/clrmamepro.dat" "$work/"
(cd "$work" && zip -q -X both.zip logiqx.dat clrmamepro.dat)
cp "$work/both.zip" "$out/both.zip"
