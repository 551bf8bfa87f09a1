#!/bin/sh
# Makes the archives of the component suites with the real tools: zip, tar, gzip and bzip2. The
# damaged variants are cut or patched copies of good archives, so each fails in one known way.
# Usage: make_components_fixtures.sh OUTPUT_DIR
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out"
cd "$out"

# --- Inputs: a small installation tree and a text file. ---
mkdir -p tree/email tree/esporta tree/exe tree/stampe tree/temp
awk 'BEGIN { for (i = 1; i <= 400; i++) printf "line %d: the quick brown fox %d jumps over the lazy dog\n", i, (i * i * 7919) % 1000003 }' > plain.txt
cp plain.txt tree/exe/kalvo_client.exe
printf '[gestione archivi]\ncartella=\n[funzioni varie]\nserver=\n' > tree/exe/kalvo.cfg
printf 'just some text, not an archive\n' > text.zip
cp text.zip text.gz
: > empty.zip

# --- ZIP: the installer-like payload (deflated, encrypted, with folder entries) and a plain one. ---
(cd tree && zip -q -X -r -9 -P pw4Test ../payload.zip email esporta exe stampe temp)
zip -q -X plain.zip plain.txt
cp plain.zip plain.bin
cp plain.zip plain-zip.exe
cp plain.zip plain.Zip

# --- tar: POSIX ustar and GNU, with a long name, links and an entry that climbs out. ---
long=$(printf 'd%.0s' $(seq 1 60))/$(printf 'n%.0s' $(seq 1 70)).txt
mkdir -p "gnu/$(dirname "$long")"
cp plain.txt "gnu/$long"
cp plain.txt gnu/plain.txt
ln -s plain.txt gnu/symlink.txt
ln gnu/plain.txt gnu/hardlink.txt
tar --sort=name --format=ustar --owner=0 --group=0 --mtime=2024-05-01T12:00:00Z -C tree -cf tree.tar email esporta exe stampe temp
tar --format=gnu --owner=0 --group=0 -C gnu -cf gnu.tar plain.txt hardlink.txt symlink.txt "$long"
tar --format=gnu -P --transform 's,^,../,' -cf evil.tar plain.txt
cp tree.tar tree-tar.dat
head -c 1000 tree.tar > truncated.tar
# A header whose checksum no longer matches: one byte of the first name changed.
cp tree.tar bad-checksum.tar
printf 'X' | dd of=bad-checksum.tar bs=1 seek=0 conv=notrunc status=none

# --- gzip: one member with its name, a gzipped tar under both names, damaged trailers. ---
gzip -9 -c plain.txt > plain.txt.gz
gzip -9 -n -c plain.txt > noname.gz
gzip -9 -n -c tree.tar > tree.tar.gz
cp tree.tar.gz tree.tgz
cp plain.txt.gz plain-gz.dat
size=$(wc -c < plain.txt.gz)
cp plain.txt.gz bad-crc.gz
printf '\377\377\377\377' | dd of=bad-crc.gz bs=1 seek=$((size - 8)) conv=notrunc status=none
cp plain.txt.gz bad-size.gz
printf '\001\000\000\000' | dd of=bad-size.gz bs=1 seek=$((size - 4)) conv=notrunc status=none
head -c $((size / 2)) plain.txt.gz > truncated.gz
cat plain.txt.gz noname.gz > two-members.gz

# --- bzip2: a plain file, a bzipped tar under both names, a cut copy. ---
bzip2 -9 -c plain.txt > plain.txt.bz2
bzip2 -9 -c tree.tar > tree.tar.bz2
cp tree.tar.bz2 tree.tbz
cp plain.txt.bz2 plain-bz2.dat
head -c $(( $(wc -c < plain.txt.bz2) / 2 )) plain.txt.bz2 > truncated.bz2

# --- cabinet: recognised, then refused (made only where gcab is installed). ---
if command -v gcab >/dev/null 2>&1; then
  gcab -c -n plain.cab plain.txt
  cp plain.cab plain-cab.dat
fi
