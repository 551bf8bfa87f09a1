#!/bin/sh
# Makes the seed inputs that every fuzz/regressions/<fuzzer>/ folder holds beside its kept
# findings, so that the suites replaying those folders always have inputs to run. Everything here
# is made by tools on the spot (Info-ZIP zip, Python's zlib) from text written below; the legacy
# streams, which no tool at hand writes, are assembled bit by bit by Python with each field named.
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
