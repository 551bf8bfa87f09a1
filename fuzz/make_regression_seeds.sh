#!/bin/sh
# Makes the seed inputs that every fuzz/regressions/<fuzzer>/ folder holds beside its kept
# findings, so that the suites replaying those folders always have inputs to run. Everything here
# is made by tools on the spot (Info-ZIP zip, GNU tar, gzip, bzip2, Python's zlib) from text written
# below; the legacy streams, which no tool at hand writes, are assembled bit by bit by Python with
# each field named.
# Run from anywhere; it rewrites only the seed-* files.
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# --- Inflate: first byte's low bit picks Deflate64 (0 here), the rest is a raw Deflate stream ---
python3 - "$HERE/regressions/inflate" <<'PY'
import sys, zlib
out = sys.argv[1]
text = b"".join(b"seed line %d of the inflate replay\n" % i for i in range(40))
def raw(level, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(text) + c.flush()
seeds = {
    "seed-stored": raw(0),
    "seed-fixed": raw(6, zlib.Z_FIXED),
    "seed-dynamic": raw(9),
    "seed-empty": zlib.compressobj(6, zlib.DEFLATED, -15).flush(),
}
for name, stream in seeds.items():
    open(f"{out}/{name}", "wb").write(b"\x00" + stream)
PY

# --- ZIP listing and testing: small archives made by Info-ZIP zip ---
mkdir -p "$WORK/in/dir"
seq -f 'line %g of the zip seed' 1 60 > "$WORK/in/text.txt"
printf 'stored as it is\n' > "$WORK/in/stored.txt"
seq 1 20 > "$WORK/in/dir/inner.txt"
# A fixed time, so that the archives change only where their content does.
find "$WORK/in" -exec touch -d '2024-05-01 12:00:00' {} +
(
  cd "$WORK/in"
  zip -q -X -D "$WORK/seed-deflated.zip" text.txt
  zip -q -X -0 "$WORK/seed-stored.zip" stored.txt
  zip -q -X -r "$WORK/seed-folder.zip" dir
  # The fuzzers' fixed password, so that the data get past the check into the decoder.
  zip -q -X -P 'Zp9#tQ2!mW' "$WORK/seed-encrypted.zip" text.txt
  # Written to a pipe: flag bit 3 and a data descriptor after the data.
  zip -q -X - text.txt | cat > "$WORK/seed-streamed.zip"
)
for folder in zip_list zip_test; do
  cp "$WORK"/seed-*.zip "$HERE/regressions/$folder/"
done

# --- Legacy decoders: 5-byte header (method, flags, size) then the entry's data ---
python3 - "$HERE/regressions/legacy" <<'PY'
import sys
out = sys.argv[1]

class Bits:
    """Writes fields least significant bit first, as the legacy formats read them."""
    def __init__(self):
        self.value, self.count = 0, 0
    def put(self, value, width):
        self.value |= value << self.count
        self.count += width
        return self
    def data(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")

def header(method_byte, flags, size):
    return bytes([method_byte, flags]) + size.to_bytes(3, "little")

text = b"abcabcabc"
# Shrink (method 1): 9-bit LZW codes; each literal is its own code, and the table fills with 257
# ("ab"), 258 ("bc"), 259 ("ca"), so "abcabcabc" is a, b, c, 257, 259, 258.
shrink = Bits()
for code in (ord("a"), ord("b"), ord("c"), 257, 259, 258):
    shrink.put(code, 9)
open(f"{out}/seed-shrink", "wb").write(header(0, 0, len(text)) + shrink.data())

# Reduce with factor 1 (method 2): 256 empty follower sets (a 6-bit count of 0 each), then every
# byte as 8 literal bits; 0x90 would start a repeat and is not used.
reduce = Bits()
for _ in range(256):
    reduce.put(0, 6)
for b in text:
    reduce.put(b, 8)
open(f"{out}/seed-reduce", "wb").write(header(1, 0, len(text)) + reduce.data())
PY

# --- Packed archives: first byte picks the type (fuzz/pack_archive_input.h: 0 tar, 1 gzipped tar,
# 2 bzipped tar, 3 gzip, 4 bzip2, each looking for a tar inside, 5 gzip, 6 bzip2), then the file,
# made by GNU tar, gzip, bzip2 and Python's zlib. Records of one block keep the tars small. ---
P="$WORK/pack"
mkdir -p "$P/tree/dir/sub" "$P/sparse"
seq -f 'line %g of the tar seed' 1 40 > "$P/tree/dir/text.txt"
printf 'second file\n' > "$P/tree/dir/sub/b.txt"
ln -s text.txt "$P/tree/dir/link.txt"
ln "$P/tree/dir/text.txt" "$P/tree/dir/hard.txt"
long=$(printf 'n%.0s' $(seq 1 120)).txt
printf 'long name\n' > "$P/tree/$long"
# Names that are not UTF-8 (Latin-1 a-umlaut, o-umlaut), a file from 1960, a file with holes.
printf 'a\n' > "$P/tree/a$(printf '\344').txt"
printf 'o\n' > "$P/tree/a$(printf '\366').txt"
printf 'old\n' > "$P/tree/1960.txt"
touch -d '1960-06-01 12:00:00 UTC' "$P/tree/1960.txt"
dd if=/dev/zero of="$P/sparse/holes.bin" bs=1 count=0 seek=200000 status=none
for at in 0 40000 80000 120000 160000; do printf 'data' | dd of="$P/sparse/holes.bin" bs=1 seek=$at conv=notrunc status=none; done
find "$P/tree" "$P/sparse" -exec touch -h -d '2024-05-01 12:00:00' {} + 2>/dev/null || true
touch -d '1960-06-01 12:00:00 UTC' "$P/tree/1960.txt"
T="tar --sort=name --owner=0 --group=0 --numeric-owner -b 1"
$T --format=ustar -C "$P/tree" -cf "$P/ustar.tar" dir
$T --format=gnu -C "$P/tree" -cf "$P/gnu.tar" .
$T --format=pax -C "$P/tree" -cf "$P/pax.tar" .
$T --format=gnu -S -C "$P/sparse" -cf "$P/sparse-gnu.tar" holes.bin
$T --format=pax -S --sparse-version=1.0 -C "$P/sparse" -cf "$P/sparse-pax.tar" holes.bin
$T --format=gnu -g "$P/snapshot" -C "$P/tree" -cf "$P/incremental.tar" dir
seed() { { printf "\\$(printf '%03o' "$1")"; cat "$2"; } > "$HERE/regressions/pack_archive/seed-$3"; }
seed 0 "$P/ustar.tar" ustar.tar
seed 0 "$P/gnu.tar" gnu.tar
seed 0 "$P/pax.tar" pax.tar
seed 0 "$P/sparse-gnu.tar" sparse-gnu.tar
seed 0 "$P/sparse-pax.tar" sparse-pax.tar
seed 0 "$P/incremental.tar" incremental.tar
gzip -9 -n -c "$P/gnu.tar" > "$P/gnu.tar.gz"
bzip2 -9 -c "$P/gnu.tar" > "$P/gnu.tar.bz2"
seed 1 "$P/gnu.tar.gz" gnu.tar.gz
seed 2 "$P/gnu.tar.bz2" gnu.tar.bz2
seed 3 "$P/gnu.tar.gz" gnu-looked-into.tar.gz
seed 4 "$P/gnu.tar.bz2" gnu-looked-into.tar.bz2
gzip -9 -c "$P/tree/dir/text.txt" > "$P/text.txt.gz"
cat "$P/text.txt.gz" "$P/text.txt.gz" > "$P/two-members.gz"
bzip2 -9 -c "$P/tree/dir/text.txt" > "$P/text.txt.bz2"
cat "$P/text.txt.bz2" "$P/text.txt.bz2" > "$P/two-streams.bz2"
seed 5 "$P/text.txt.gz" text.txt.gz
seed 5 "$P/two-members.gz" two-members.gz
seed 6 "$P/text.txt.bz2" text.txt.bz2
seed 6 "$P/two-streams.bz2" two-streams.bz2
# Header fields gzip does not write: FEXTRA, FCOMMENT and FHCRC.
python3 - "$P/tree/dir/text.txt" "$P/fields.gz" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
header = bytes([0x1F, 0x8B, 8, 0x08 | 0x10 | 0x04 | 0x02])  # ID1 ID2 CM FLG: FNAME FCOMMENT FEXTRA FHCRC
header += struct.pack("<I", 1714564800) + bytes([2, 3])      # MTIME, XFL, OS
header += struct.pack("<H", 8) + b"Zp" + struct.pack("<H", 4) + b"seed"  # XLEN, one subfield
header += b"text.txt\0" + b"a comment\0"                     # FNAME, FCOMMENT
header += struct.pack("<H", zlib.crc32(header) & 0xFFFF)      # CRC16
deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
body = deflate.compress(data) + deflate.flush()
open(sys.argv[2], "wb").write(header + body + struct.pack("<II", zlib.crc32(data), len(data)))
PY
seed 3 "$P/fields.gz" fields.gz
