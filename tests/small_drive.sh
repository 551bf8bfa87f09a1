#!/usr/bin/env bash
# A drive too small for the installer's payload, for the install tests: a tmpfs of <size> mounted
# on <folder> and given the drive letter <letter> in the build's Wine prefix. Where the machine
# allows no mount (no privilege for it), nothing is mapped and says so; the test that wants the
# drive then skips it and keeps its refused-write case.
#   small_drive.sh mount <folder> <letter> <size>
#   small_drive.sh unmount <folder> <letter>
set -uo pipefail
action=$1 folder=$2 letter=$3
mkdir -p "$folder"
prefix=$(bash "$(dirname "$0")/../cmake/wine-run.sh" --prefix "$folder") || { echo "no Wine prefix" >&2; exit 1; }
link=$prefix/dosdevices/$letter:

release() {
  [ "$(readlink "$link" 2>/dev/null)" = "$folder" ] && rm -f "$link"
  if mountpoint -q "$folder"; then
    umount "$folder" 2>/dev/null || umount -l "$folder"
  fi
}

case $action in
  mount)
    release
    if [ -e "$link" ] || [ -L "$link" ]; then
      echo "small_drive.sh: $letter: is taken in $prefix; no small drive"
      exit 0
    fi
    if ! mount -t tmpfs -o "size=$4,mode=0700" kalvo_small_drive "$folder" 2>/dev/null; then
      echo "small_drive.sh: this machine allows no mount here; no small drive"
      exit 0
    fi
    ln -s "$folder" "$link"
    echo "small_drive.sh: $letter: is a tmpfs of $4 on $folder"
    ;;
  unmount)
    release
    rmdir "$folder" 2>/dev/null || true
    ;;
  *)
    echo "usage: small_drive.sh mount <folder> <letter> <size> | unmount <folder> <letter>" >&2
    exit 2
    ;;
esac
