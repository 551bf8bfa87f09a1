#!/usr/bin/env bash
# Fetches the Debian source packages the build compiles from (bzip2, wavpack, 7zip) with apt,
# checks them and unpacks them into the git-ignored cache .deps/ at the top of the repository.
# A no-op when .deps/ already holds all three. Nothing here is ever committed.
#
# apt works on a private state (sources list, lists and cache under .deps/.apt), so the system's
# apt configuration is neither read for sources nor changed: the one deb-src entry is derived from
# the Debian archive the system already uses (/etc/apt/sources.list.d/debian.sources).
# Trust chain: the archive's InRelease is checked against Debian's keyring, apt-get source checks
# each downloaded file against the signed Sources index, dpkg-source -x checks the .dsc checksums
# (and its OpenPGP signature where debian-keyring is installed), and we check the .dsc names the
# expected source package.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS=$ROOT/.deps
PACKAGES=(bzip2 wavpack 7zip)

# A file each unpacked tree must contain.
marker() {
  case $1 in
    bzip2) echo bzlib.c ;;
    wavpack) echo src/pack.c ;;
    7zip) echo C/LzmaDec.c ;;
  esac
}

missing=()
for p in "${PACKAGES[@]}"; do
  [ -f "$DEPS/$p/$(marker "$p")" ] && [ -f "$DEPS/$p/.zp-ok" ] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "fetch-deps: .deps/ already holds ${PACKAGES[*]}; nothing to do."
  exit 0
fi
echo "fetch-deps: fetching Debian source packages: ${missing[*]}"

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "fetch-deps: '$tool' is missing (apt-get install dpkg-dev)" >&2; exit 1; }
done

APTDIR=$DEPS/.apt
rm -rf "$APTDIR"
mkdir -p "$APTDIR/lists/partial" "$APTDIR/cache/archives/partial" "$APTDIR/parts" "$APTDIR/dl"

# One deb-src stanza per Debian deb stanza the system uses; Debian 12's default if none is found.
SYS_SOURCES=/etc/apt/sources.list.d/debian.sources
SRC_LIST=$APTDIR/zp-deb-src.sources
if [ -f "$SYS_SOURCES" ] && grep -q '^Types:.*\bdeb\b' "$SYS_SOURCES"; then
  sed -E 's/^Types:.*/Types: deb-src/' "$SYS_SOURCES" >"$SRC_LIST"
else
  cat >"$SRC_LIST" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

APT_OPTS=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$APTDIR/parts"
  -o "Dir::State::Lists=$APTDIR/lists"
  -o "Dir::Cache=$APTDIR/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"
  -o "Acquire::Retries=3"
  -o "Debug::NoLocking=1"
)
cp "$SRC_LIST" "$APTDIR/parts/zp-deb-src.sources"

echo "fetch-deps: apt-get update (private deb-src list)"
apt-get "${APT_OPTS[@]}" -q update

for p in "${missing[@]}"; do
  dl=$APTDIR/dl/$p
  rm -rf "$dl" "$DEPS/$p"
  mkdir -p "$dl"
  echo "fetch-deps: apt-get source --download-only $p"
  (cd "$dl" && apt-get "${APT_OPTS[@]}" -q source --download-only "$p")
  dsc=$(ls "$dl"/*.dsc 2>/dev/null | head -n1)
  [ -n "$dsc" ] || { echo "fetch-deps: no .dsc downloaded for $p" >&2; exit 1; }
  src=$(sed -n 's/^Source: *//p' "$dsc" | head -n1)
  if [ "$src" != "$p" ]; then
    echo "fetch-deps: $dsc names source package '$src', expected '$p'" >&2
    exit 1
  fi
  echo "fetch-deps: unpacking $(basename "$dsc") (dpkg-source verifies its checksums)"
  dpkg-source --require-strong-checksums -x "$dsc" "$DEPS/$p"
  # dpkg-source leaves a copy of the upstream tarball beside the tree; the tree is all we need.
  rm -f "$DEPS/${p}_"*.orig.tar.* "$DEPS/${p}_"*.orig-*.tar.*
  m=$(marker "$p")
  [ -f "$DEPS/$p/$m" ] || { echo "fetch-deps: $p unpacked without $m" >&2; exit 1; }
  sed -n 's/^Version: *//p' "$dsc" | head -n1 >"$DEPS/$p/.zp-ok"
  echo "fetch-deps: $p $(cat "$DEPS/$p/.zp-ok") ready in .deps/$p"
done
rm -rf "$APTDIR"
echo "fetch-deps: done."
