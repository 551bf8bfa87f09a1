#!/usr/bin/env bash
# Installs, with apt-get, every Debian 12 package the project needs that is not installed yet.
# Idempotent: when everything is present it only says so (no apt-get update, no network).
set -euo pipefail

PACKAGES=(
  # build tools
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config dpkg-dev
  # test and benchmark libraries
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # native libraries
  zlib1g-dev libdeflate-dev libbz2-dev libwavpack-dev
  # Windows cross build and running it
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 xvfb xauth
  # reference tools for fixtures and comparisons (acl: setfacl and getfacl for the saves' ACL tests)
  7zip wavpack zip unzip gcab imagemagick acl
  # peers of the end-to-end benchmark (bench/unzip_bench.py)
  libarchive-tools
  # used by the scripts themselves, and by the tests that hold files against Python's zipfile
  ca-certificates procps util-linux python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "ensure-packages: all ${#PACKAGES[@]} packages are installed."
  exit 0
fi

echo "ensure-packages: installing: ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "ensure-packages: run as root or install sudo" >&2; exit 1; }
  SUDO=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# A mirror that is unreachable must not stop the install when Debian's own lists are fine.
"${SUDO[@]}" apt-get update -q || echo "ensure-packages: warning: apt-get update reported errors; trying the install anyway" >&2
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}" </dev/null
echo "ensure-packages: done."
